// Runs this test program again as a child process, limited to some tests by a gtest filter.
// The child inherits the parent's XDG folders (the test main keeps them for children), so it
// shares the parent's registry and device table like a second application would.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvel::test {

// Set in the child to the role given by the parent; tests that only make sense as a child
// skip themselves when it is absent or different.
inline constexpr const char* kChildRoleVariable = "KORVEL_TEST_CHILD_ROLE";

using EnvList = std::vector<std::pair<std::string, std::string>>;

class ChildTest {
public:
    // Starts the child: the tests matching filter, with KORVEL_TEST_CHILD_ROLE=role and the
    // extra variables. stdout/stderr go to output_file when given, else to the parent's.
    ChildTest(const std::string& filter, const std::string& role, const EnvList& extra = {},
              const std::string& output_file = {});
    ~ChildTest(); // waits when not waited for yet
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;

    bool started() const { return started_; }
    // True once the child has ended (without waiting for it).
    bool finished();
    // The exit status (0 when every test passed), or -1 when the child died by a signal or
    // never started.
    int wait();
    // Waits; true when the child exited with 0 and its role test called mark_child_done(), so
    // a filter that selected nothing cannot pass for a success.
    bool succeeded();

private:
    void reap(int raw);
    bool started_ = false;
    int pid_ = -1;
    int status_ = -1;
    std::string mark_;
};

// True in a child started with this role.
bool is_child_role(const std::string& role);
// Called by a child's role test when it has done its work without failures.
void mark_child_done();

} // namespace korvel::test
