#pragma once
// Semantic versions (major.minor.patch, an optional pre-release, an optional build) and their
// precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
    std::string build;                     // ignored by comparison
};

Result<Version> version_parse(std::string_view text);

// Precedence: numbers first; a pre-release ranks below its release; pre-release identifiers
// compare numerically when both are numbers, numbers below words, words by their bytes, and a
// shorter list below a longer one that it begins.
std::strong_ordering version_compare(const Version& a, const Version& b);

}  // namespace tesvar::platform
