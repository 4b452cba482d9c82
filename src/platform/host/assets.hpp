#pragma once
// The embedded page: every built file Brotli-compressed under its path key, and the
// script hashes the content-security policy allows.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesvar::platform {

struct EmbeddedFile {
    std::string_view path;
    std::string_view mime_type;
    std::string_view brotli;
    size_t size;  // decompressed
};

struct EmbeddedPage {
    std::span<const EmbeddedFile> files;
    std::span<const std::string_view> script_hashes;  // "'sha256-...'"
};

// Defined by the generated file table linked into the program (or a test's own table).
EmbeddedPage embedded_page();

struct Asset {
    std::string mime_type;
    std::string bytes;
};

// Exact-path lookup; "/" is served as "/index.html". None when the key is not in the table
// or the stored bytes do not decompress.
std::optional<Asset> asset_lookup(const EmbeddedPage& page, std::string_view path);

}  // namespace tesvar::platform
