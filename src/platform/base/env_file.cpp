/*
 * Parses environment-file text line by line and hands each key and value to a callback;
 * env_file_load reads the file whole and uses setenv as that callback. Each line is trimmed, may
 * drop an "export " prefix and splits at its first '='; valid_key checks the key and parse_value
 * the value. Also finds a .env file by walking up folders and reads single variables as UTF-8.
 */
#include "base/env_file.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace tesvar::platform {
namespace {

// Letters, digits, '_', '.' and '-', but no leading digit: "1X" and "A B" both fail.
bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) return false;
    }
    return !(key[0] >= '0' && key[0] <= '9');
}

// Blanks are space, tab and '\r', so a line ending in CRLF loses its '\r' here.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value part of a line: quoted ('...' literal, "..." with \n \t \" \\ escapes) or bare
// (up to an unquoted " #" comment). Answers none when a quote is not closed.
std::optional<std::string> parse_value(std::string_view raw) {
    raw = trim(raw);
    if (raw.empty()) return std::string();
    const char quote = raw[0];
    if (quote == '\'' || quote == '"') {
        std::string value;
        for (size_t i = 1; i < raw.size(); ++i) {
            const char c = raw[i];
            // After the closing quote only blanks or a '#' comment may follow: "'a' b" fails.
            if (c == quote) {
                const auto rest = trim(raw.substr(i + 1));
                if (!rest.empty() && rest[0] != '#') return std::nullopt;
                return value;
            }
            // Escapes apply in double quotes only; an unknown escape keeps the escaped character
            // itself.
            if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
                const char next = raw[++i];
                switch (next) {
                    case 'n': value += '\n'; break;
                    case 't': value += '\t'; break;
                    case 'r': value += '\r'; break;
                    default: value += next; break;
                }
                continue;
            }
            value += c;
        }
        return std::nullopt;
    }
    // A comment needs a space before '#': "a#b" stays whole, "a #b" gives "a"; with no match, npos
    // keeps the whole value.
    const auto comment = raw.find(" #");
    return std::string(trim(raw.substr(0, comment)));
}

}  // namespace

Status env_text_parse(std::string_view text, std::string_view file_name, const EnvAssign& assign) {
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        // Clamped so a last line without a newline is still read.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line = trim(line.substr(3));
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        const auto equals = line.find('=');
        // A line without '=' gets an empty key and no value, and so fails the check below.
        const auto key = equals == std::string_view::npos ? std::string_view{} : trim(line.substr(0, equals));
        const auto value = equals == std::string_view::npos ? std::nullopt : parse_value(line.substr(equals + 1));
        if (!valid_key(key) || !value) return fail(fmt::format("error parsing line {} of {}", number, file_name));
        assign(std::string(key), *value);
    }
    return {};
}

Status env_file_load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int code = errno;
        return fail(fmt::format("could not open {}: {}", path.string(), std::generic_category().message(code)));
    }
    // Read errors (a folder opens, then fails to read) set the stream's bad bit; a copy through
    // rdbuf() would swallow them.
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad()) return fail(fmt::format("could not read {}", path.string()));
    return env_text_parse(text, path.string(), [](const std::string& key, const std::string& value) {
        ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
    });
}

Result<std::filesystem::path> env_file_find_upward(const std::filesystem::path& start) {
    std::filesystem::path folder = start;
    while (true) {
        const auto candidate = folder / ".env";
        std::error_code error;
        const auto status = std::filesystem::status(candidate, error);
        // A missing candidate just moves the walk up; other errors, such as denied access, end it
        // with their message.
        if (error && error != std::errc::no_such_file_or_directory) return fail(error.message());
        if (!error && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return candidate;
        // The root is its own parent; a relative start such as "a/b" stops after "a" instead of
        // reaching the root.
        if (!folder.has_parent_path() || folder.parent_path() == folder) return fail("path not found");
        folder = folder.parent_path();
    }
}

Result<std::string> env_var_read(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return fail("environment variable not found");
    std::string text(value);
    if (!utf8_valid(text)) return fail("environment variable was not valid unicode");
    return text;
}

}  // namespace tesvar::platform
