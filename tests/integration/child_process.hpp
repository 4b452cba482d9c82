#pragma once
// Processes an integration test starts: the program under test and the tools beside it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesvar::integration {

// A process the test started, in a process group of its own (its children join it), ended
// with all of them when the object goes; it dies with the test, too.
class ChildProcess {
public:
    // `env` empty: the test's own environment. Standard input is /dev/null.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& output, const std::filesystem::path& errors,
                 const std::filesystem::path& working_dir);
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0 || code_.has_value(); }
    int pid() const { return pid_; }
    // Exit code (128 + signal when killed) once it has ended within `limit`; none when it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Asks it to end, then kills what is left of its group.
    void stop();

private:
    int pid_ = -1;
    std::optional<int> code_;
};

// Whether `program` can be found on PATH.
bool tool_installed(const std::string& program);

// Runs a command line with a time limit of its own; true when it exited with 0.
bool run_command(const std::string& command);

}  // namespace tesvar::integration
