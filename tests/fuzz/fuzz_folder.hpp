#pragma once
// A private folder for targets that touch files: in memory (/dev/shm) where it exists, so the
// writes and their flushes cost nothing, and removed when the run ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tesvar::fuzz {

inline std::filesystem::path scratch_folder(const std::string& name) {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / ("tesvar-fuzz-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    static std::filesystem::path created;
    created = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(created, ignored);
    });
    return created;
}

}  // namespace tesvar::fuzz
