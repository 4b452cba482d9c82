#pragma once
// Small helpers shared by the native tests.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tesvar::testing {

// A fresh folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The variable's value, or `fallback` when it is not set.
std::string env_or(const std::string& name, const std::string& fallback);

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& path);
    ~ScopedCwd();

private:
    std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// A result's failure text, or a note that it succeeded: a test that expects a failure then fails
// instead of reading an error that is not there.
template <class Result>
std::string failure_of(const Result& result) {
    return result ? "(it succeeded)" : result.error();
}

// Polls `done` until it holds or `limit` passes; answers whether it held. The polls start at
// once and grow further apart (up to 25 ms), so that a slow wait leaves the machine to the work.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tesvar::testing
