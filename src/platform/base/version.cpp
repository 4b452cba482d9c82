/*
 * Parses semantic versions in three steps. It first takes the build after the first '+', then the
 * pre-release after the first '-' of what remains. It then requires exactly three numeric parts.
 * version_compare orders parsed versions by the numbers, then by pre-release presence, then
 * identifier by identifier through compare_identifier.
 */
#include "base/version.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace tesvar::platform {
namespace {

bool all_digits(std::string_view text) {
    // Empty text fails both predicates, so "1..2" or a trailing dot is rejected.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Keeps empty pieces: "a..b" gives "a", "", "b", and "" gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A numeric part: digits without a leading zero (except "0" itself).
bool parse_number(std::string_view text, uint64_t& out) {
    // from_chars also fails on values too large for uint64_t, so such a part is rejected.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_number = all_digits(a);
    const bool b_number = all_digits(b);
    if (a_number && b_number) {
        // "10" against "9": the sizes 2 and 1 decide, although "10" sorts below "9" by bytes.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
        return a <=> b;
    }
    // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
    if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

Result<Version> version_parse(std::string_view text) {
    const auto invalid = [&] { return fail(fmt::format("`{}` is not a semantic version", text)); };
    Version version;
    std::string_view rest = text;
    // The first '+' ends the core. A later '+' is not an identifier character, so it fails the
    // build check.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (const auto part : split(build, '.'))
            if (!identifier_chars(part)) return invalid();
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the text before the build is searched. Because '-' is allowed inside identifiers,
    // "1.0.0-rc-1" gives the single identifier "rc-1".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (const auto part : split(rest.substr(dash + 1), '.')) {
            // Numeric pre-release identifiers may not have leading zeros, so "01" fails. Build
            // identifiers are not held to this.
            if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return invalid();
            version.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const auto numbers = split(rest, '.');
    if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
        !parse_number(numbers[2], version.patch))
        return invalid();
    return version;
}

std::strong_ordering version_compare(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) return order;
    // A pre-release ranks below its release: 1.0.0-rc.1 < 1.0.0.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i)
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
    // When one list begins the other, the shorter ranks lower: "alpha" < "alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tesvar::platform
