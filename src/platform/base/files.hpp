#pragma once
// Plain file operations with the file system's own error texts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tesvar::platform {

// Creates the folder and any missing parents; the folder itself is made private to the user
// (0700), also when it existed with wider rights.
Status dir_create_private(const std::filesystem::path& folder);

// Creates or truncates the file, readable and writable by the user alone (0600), and writes
// `bytes`. A symbolic link in its place is refused.
Status file_write_private(const std::filesystem::path& path, std::string_view bytes);

// The whole file.
Result<std::string> file_read(const std::filesystem::path& path);

Status file_remove(const std::filesystem::path& path);

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);

}  // namespace tesvar::platform
