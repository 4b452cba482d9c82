#pragma once
// The real program under the test's X display: its own HOME and XDG_RUNTIME_DIR, standard
// output and error in files, ended (with its web processes) when the object goes; and other
// processes a test needs beside it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tesvar::integration {

// Polls `condition` until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder that holds the program's home, runtime folder and working folder.
class TestHome {
public:
    TestHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesvar-it-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "work");
        std::filesystem::create_directories(root / "run");
        ::chmod((root / "run").c_str(), 0700);
    }
    ~TestHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    std::filesystem::path data_dir() const { return root / "home" / ".local" / "share" / TESVAR_IDENTIFIER; }

    std::filesystem::path root;
};

// A process the test started, in a process group of its own (its children join it), ended
// with all of them when the object goes.
class ChildProcess {
public:
    // `env` empty: the test's own environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& output, const std::filesystem::path& errors,
                 const std::filesystem::path& working_dir) {
        std::vector<const char*> args, vars;
        for (const auto& arg : argv) args.push_back(arg.c_str());
        args.push_back(nullptr);
        for (const auto& var : env) vars.push_back(var.c_str());
        vars.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed by its time limit leaves nothing behind
            if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0) ::_exit(126);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execvpe(args[0], const_cast<char* const*>(args.data()),
                      env.empty() ? environ : const_cast<char* const*>(vars.data()));
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5));
        if (!ended) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        // Children outliving it (the program's web processes) would hold the display.
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class RunningProgram {
public:
    RunningProgram(const TestHome& home, const std::string& name)
        : stdout_path_(home.root / (name + ".stdout")),
          stderr_path_(home.root / (name + ".stderr")),
          process_({TESVAR_BINARY},
                   {"HOME=" + (home.root / "home").string(), "XDG_RUNTIME_DIR=" + (home.root / "run").string(),
                    std::string("DISPLAY=") + std::getenv("DISPLAY"),
                    // the AI prewarm at start goes to a closed local port, never off the machine
                    "AI_PROXY_URL=http://127.0.0.1:9",
                    std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                   stdout_path_, stderr_path_, home.root / "work") {}

    bool started() const { return process_.started(); }
    pid_t pid() const { return process_.pid(); }
    void stop() { process_.stop(); }
    std::string standard_output() const { return read_text(stdout_path_); }
    std::string standard_error() const { return read_text(stderr_path_); }

private:
    std::filesystem::path stdout_path_;
    std::filesystem::path stderr_path_;
    ChildProcess process_;
};

// Whether `program` can be found on PATH.
inline bool tool_installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line with a time limit of its own; true when it exited with 0.
inline bool run_command(const std::string& command) {
    return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tesvar::integration
