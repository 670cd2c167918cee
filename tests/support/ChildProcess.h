// Runs the current test program again as a child process with one test selected and a role in
// KORVEL_TEST_CHILD_ROLE; child roles are DISABLED_ tests, so only a parent starts them. The
// child inherits the parent's XDG folders (the test main keeps
// them for children), so it meets the parent's shared files as another process would.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvel::test {

// The role this process was started with, or empty in the parent.
inline std::string child_role() {
    const char* role = std::getenv("KORVEL_TEST_CHILD_ROLE");
    return role ? role : "";
}

class ChildProcess {
public:
    ChildProcess(const std::string& test_filter, const std::string& role) {
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = {exe, "--gtest_filter=" + test_filter,
                                         "--gtest_also_run_disabled_tests"};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KORVEL_TEST_CHILD_ROLE=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("KORVEL_TEST_CHILD_ROLE=" + role);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void kill_hard() {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
    }
    // The exit code, or 128 + signal number; -1 when there is no child.
    int wait() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        pid_ = -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

// Polls until done() holds or the generous limit passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace korvel::test
