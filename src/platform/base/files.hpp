#pragma once
// Plain file operations with the file system's own error texts.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

// From here on everything the process creates, the web view's processes included, is private to
// the user (umask 077); the umask it had is kept for the files the user asks for (exports).
void umask_make_private();
// 0666 less the umask the process started with.
mode_t user_file_mode();

// Creates the folder and any missing parents; the folder itself is made private to the user
// (0700), also when it existed with wider rights.
Status dir_create_private(const std::filesystem::path& folder);

// Narrows what an earlier run left under `folder` (the folder included) to the user alone:
// folders 0700, files without rights for group and others. Links are never followed.
void tree_make_private(const std::filesystem::path& folder);

// Writes every byte to `fd`, again after an interruption or a partial write.
Status fd_write_all(int fd, std::string_view bytes);

// Creates or truncates the file, readable and writable by the user alone (0600), and writes
// `bytes`. A symbolic link in its place is refused.
Status file_write_private(const std::filesystem::path& path, std::string_view bytes);

// The whole file.
Result<std::string> file_read(const std::filesystem::path& path);

Status file_remove(const std::filesystem::path& path);

// The folder's entries ("." and ".." left out), each a path or, where the system could not read
// it, its error; the listing goes on past such an entry. Fails when the folder cannot be opened.
Result<std::vector<Result<std::filesystem::path>>> dir_read(const std::filesystem::path& folder);

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);

}  // namespace tesvar::platform
