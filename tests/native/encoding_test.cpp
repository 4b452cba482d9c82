/*
 * Checks the standard and URL-safe base64 encoders and the standard decoder on known vectors, on
 * every byte value and on malformed text, and checks one SHA-256 digest.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/encoding.hpp"

namespace tesvar {
namespace {

using platform::base64_decode_standard;
using platform::base64_encode_standard;
using platform::base64_encode_url_safe;

// The test vectors of RFC 4648, padded; the URL-safe form is the same without the padding.
const std::pair<std::string, std::string> kVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

// Strips trailing `=` so the padded vectors can be compared with the URL-safe output.
std::string unpadded(std::string text) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

TEST(Base64, TheStandardAndTheUrlSafeFormsOfTheRfcVectors) {
    for (const auto& [bytes, encoded] : kVectors) {
        EXPECT_EQ(base64_encode_standard(bytes), encoded) << bytes;
        EXPECT_EQ(base64_encode_url_safe(bytes), unpadded(encoded)) << bytes;
        EXPECT_EQ(base64_decode_standard(encoded).value(), bytes) << encoded;
    }
    // The two alphabets part only in their last two characters.
    EXPECT_EQ(base64_encode_standard("\xFB\xFF\xBF"), "+/+/");
    // These three bytes encode only to the last two characters of each alphabet, so the two forms
    // differ in every position.
    EXPECT_EQ(base64_encode_url_safe("\xFB\xFF\xBF"), "-_-_");
}

TEST(Base64, EveryByteValueAtEachRemainderComesBackWhole) {
    std::string all;
    for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
    // Cutting 0, 1 or 2 bytes leaves 256, 255 or 254 bytes, which are 1, 0 and 2 modulo 3.
    for (const size_t cut : {size_t{0}, size_t{1}, size_t{2}}) {
        const std::string bytes = all.substr(cut);
        const std::string text = base64_encode_standard(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64_decode_standard(text).value(), bytes) << cut;
        const std::string url_safe = base64_encode_url_safe(bytes);
        EXPECT_EQ(url_safe.find_first_of("+/="), std::string::npos);
        // The unpadded length rounds 4n/3 up: 256 bytes give (1024 + 2) / 3 = 342 characters.
        EXPECT_EQ(url_safe.size(), (bytes.size() * 4 + 2) / 3);
    }
}

TEST(Base64, AppendingKeepsWhatTheTextHeld) {
    std::string text = "chunk:";
    const std::vector<uint8_t> bytes = {'f', 'o', 'o', 'b'};
    // This overload appends after the existing text instead of replacing it.
    base64_encode_standard(bytes, text);
    EXPECT_EQ(text, "chunk:Zm9vYg==");
}

TEST(Base64, StandardDecodingTakesOnlyWholePaddedTextWithinBlanks) {
    EXPECT_EQ(base64_decode_standard(" Zm9vYmFy\n").value(), "foobar");
    EXPECT_EQ(base64_decode_standard(" \t\r\n").value(), "");
    // Rejected inputs: missing padding, URL-safe characters, padding in mid-text, `=` before data,
    // an inner blank, a length not a multiple of four, excess padding and a character outside the
    // alphabet.
    for (const char* broken : {"Zm9vYg", "Zm9v-_8=", "Zg==Zg==", "Zm=v", "Zm9 vYmFy", "Zm9vY", "Z===", "Zm9v!A=="})
        EXPECT_FALSE(base64_decode_standard(broken)) << broken;
}

TEST(Sha256, KnownDigest) {
    const auto digest = platform::sha256("abc");
    std::string hex;
    // Two lowercase hex digits per byte.
    for (const auto byte : digest) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tesvar
