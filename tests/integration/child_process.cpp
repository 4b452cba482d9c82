/*
 * Starts a command in its own process group, with standard input from /dev/null and standard
 * output and error sent to truncated files, and later reaps it and ends the whole group. The
 * constructor forks and execs. wait polls without blocking until its limit and keeps the exit code
 * once seen. stop asks the group to end, falls back to SIGKILL after five seconds, then kills the
 * group again. Two helpers run shell command lines through std::system.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "fakes/test_support.hpp"

extern char** environ;

namespace tesvar::integration {

using testing::wait_until;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::filesystem::path& output, const std::filesystem::path& errors,
                           const std::filesystem::path& working_dir) {
    // Built before the fork so the child only reads pointers into the caller's strings; exec needs
    // both arrays to end with nullptr.
    std::vector<const char*> args, vars;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    for (const auto& var : env) vars.push_back(var.c_str());
    vars.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed by its time limit leaves nothing behind
        // In the child, 126 marks a failed setup and 127 a failed exec, so neither is mistaken for
        // the program's own exit.
        if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execvpe(args[0], const_cast<char* const*>(args.data()),
                  env.empty() ? environ : const_cast<char* const*>(vars.data()));
        ::_exit(127);
    }
    // Parent and child both call setpgid, so the group exists whichever of them runs first, and
    // kill(-pid_) reaches it.
    if (pid_ > 0) ::setpgid(pid_, pid_);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (code_) return code_;
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    // waitpid with WNOHANG returns the pid only once the child has ended; until then the poll goes
    // on.
    if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return std::nullopt;
    // A child ended by SIGTERM (15) gives 128 + 15 = 143.
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    if (!code_) {
        ::kill(-pid_, SIGTERM);
        // A successful wait has already reaped the child, so only the SIGKILL path reaps it here.
        if (!wait(std::chrono::seconds(5))) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Children outliving it (the program's web processes) would hold the display.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

bool tool_installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool run_command(const std::string& command) {
    // timeout ends the command after ten seconds with a nonzero status, which makes this false.
    return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tesvar::integration
