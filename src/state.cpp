/*
 * Holds the process-wide flags and lock as function statics, and cuts UTF-8 text to a whole number
 * of characters.
 */
#include "state.hpp"

namespace tesvar {

// A copy of the token under its lock; an empty optional becomes the sign-in message.
Result<std::string> AppState::require_auth_token() const {
    auto token = bearer_token.get();
    if (!token) return fail(std::string(kNotAuthenticated));
    return *token;
}

// The static is built on the first call, once per process, and every caller shares it.
std::atomic<bool>& capture_running_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& update_running_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::mutex& shortcut_settings_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

// Length of the UTF-8 sequence a lead byte starts; a stray byte counts as one character.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::string take_chars(std::string_view text, size_t count) {
    size_t end = 0;
    for (size_t taken = 0; taken < count && end < text.size(); ++taken) {
        end += sequence_length(static_cast<unsigned char>(text[end]));
    }
    // Example: "\xC3" with count 1 sees a two-byte lead, so end becomes 2; min trims it to 1. A
    // cut-off final sequence is kept as it stands, not dropped.
    return std::string(text.substr(0, std::min(end, text.size())));
}

}  // namespace tesvar
