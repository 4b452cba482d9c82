#pragma once
// The real program under the test's X display: its own HOME and XDG_RUNTIME_DIR, standard
// output and error in files, ended (with its web processes) when the object goes.
#include <signal.h>
#include <stdlib.h>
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

class RunningProgram {
public:
    RunningProgram(const TestHome& home, const std::string& name) {
        stdout_path_ = home.root / (name + ".stdout");
        stderr_path_ = home.root / (name + ".stderr");
        const std::string env_home = "HOME=" + (home.root / "home").string();
        const std::string env_runtime = "XDG_RUNTIME_DIR=" + (home.root / "run").string();
        const std::string env_display = std::string("DISPLAY=") + std::getenv("DISPLAY");
        const std::string env_path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);  // the web processes join this group and end with it
            if (::chdir((home.root / "work").c_str()) != 0) ::_exit(126);
            std::FILE* out = std::fopen(stdout_path_.c_str(), "w");
            std::FILE* err = std::fopen(stderr_path_.c_str(), "w");
            if (!out || !err) ::_exit(126);
            ::dup2(::fileno(out), STDOUT_FILENO);
            ::dup2(::fileno(err), STDERR_FILENO);
            const char* argv[] = {TESVAR_BINARY, nullptr};
            const char* envp[] = {env_home.c_str(), env_runtime.c_str(), env_display.c_str(), env_path.c_str(), nullptr};
            ::execve(TESVAR_BINARY, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }

    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }

    // Ends the program and its web processes; waits for them.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5));
        if (!ended) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        // Web processes outliving the program would hold the display; they are in its group.
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }

    std::string standard_output() const { return read_text(stdout_path_); }
    std::string standard_error() const { return read_text(stderr_path_); }

private:
    pid_t pid_ = -1;
    std::filesystem::path stdout_path_;
    std::filesystem::path stderr_path_;
};

// Runs a command line with a time limit of its own; true when it exited with 0.
inline bool run_command(const std::string& command) {
    return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tesvar::integration
