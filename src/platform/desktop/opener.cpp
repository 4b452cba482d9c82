/*
 * Matches an address against patterns that end in a star: the text before the star must begin the
 * address, with letters compared without regard to case.
 */
#include "desktop/opener.hpp"

#include <algorithm>
#include <cctype>

namespace tesvar::platform {

bool opener_scope_allows(const std::vector<std::string>& scope, std::string_view url) {
    // An empty address, or one holding a space, a control byte or DEL (anything below 0x21, or
    // 0x7f), matches no pattern.
    if (url.empty() || std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f; }))
        return false;
    for (const auto& pattern : scope) {
        if (pattern.empty() || pattern.back() != '*') continue;
        const std::string_view prefix(pattern.data(), pattern.size() - 1);
        if (url.size() <= prefix.size()) continue;
        const bool same = std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
        if (same) return true;
    }
    return false;
}

}  // namespace tesvar::platform
