// Child test processes: posix_spawn of /proc/self/exe with a gtest filter.
#include "support/ChildTest.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvel::test {
namespace {
// The child creates the file named by this variable when it has passed; succeeded() requires that
// file.
constexpr const char* kMarkVariable = "KORVEL_TEST_CHILD_MARK";
// The counter together with the pid makes each mark path unique, for example
// korvel-child-4242-1.done and then korvel-child-4242-2.done.
std::atomic<int> g_children{0};
} // namespace

ChildTest::ChildTest(const std::string& filter, const std::string& role, const EnvList& extra,
                     const std::string& output_file) {
    std::vector<std::string> env;
    EnvList overrides = extra;
    mark_ =
        (std::filesystem::temp_directory_path() / ("korvel-child-" + std::to_string(getpid()) +
                                                   "-" + std::to_string(++g_children) + ".done"))
            .string();
    std::error_code ec;
    // Any leftover mark is removed so that only this run's child can create it. A missing file is
    // not an error because ec absorbs it.
    std::filesystem::remove(mark_, ec);
    overrides.emplace_back(kChildRoleVariable, role);
    overrides.emplace_back(kMarkVariable, mark_);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // An inherited entry is dropped if its name prefix matches any override. The overrides are
        // then appended, so each of these variables appears once with the given value.
        for (const auto& [name, value] : overrides)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);

    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {exe, "--gtest_filter=" + filter};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // When an output file is given, the child's stdout is opened on it (truncated, mode 0600) and
    // stderr is duplicated onto it.
    if (!output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    // pid_ and started_ are set only when the spawn succeeds.
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        pid_ = pid;
        started_ = true;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildTest::~ChildTest() {
    // The destructor waits for the child to exit without killing it, then removes the mark file.
    wait();
    std::error_code ec;
    std::filesystem::remove(mark_, ec);
}

void ChildTest::reap(int raw) {
    pid_ = -1;
    // status_ holds the exit code, or -1 when the child ended some other way, such as by a signal.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int ChildTest::wait() {
    if (pid_ <= 0)
        return status_;
    int raw = 0;
    // The wait is retried when interrupted by a signal. Any other error gives up, leaving status_
    // as it was.
    while (waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return status_;
        }
    }
    reap(raw);
    return status_;
}

bool ChildTest::finished() {
    if (pid_ <= 0)
        return true;
    int raw = 0;
    // WNOHANG polls without blocking. A result of 0 means the child is still running and leaves
    // pid_ unchanged.
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
        reap(raw);
        return true;
    }
    if (done < 0 && errno != EINTR)
        pid_ = -1;
    return pid_ <= 0;
}

bool ChildTest::succeeded() {
    // Success requires exit code 0 and the mark file. The mark is removed afterwards, so a second
    // call returns false.
    const bool ok = wait() == 0 && std::filesystem::exists(mark_);
    std::error_code ec;
    std::filesystem::remove(mark_, ec);
    return ok;
}

void mark_child_done() {
    // The mark is written only when the variable is set, so the call does nothing outside a child.
    if (const char* mark = std::getenv(kMarkVariable))
        std::ofstream(mark) << "done\n";
}

bool is_child_role(const std::string& role) {
    const char* value = std::getenv(kChildRoleVariable);
    // Returns false when the role variable is unset.
    return value != nullptr && role == value;
}

} // namespace korvel::test
