#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/encoding.hpp"

namespace tesvar {
namespace {

using platform::base64_decode_standard;
using platform::base64_encode_url_safe;

TEST(Base64, UrlSafeWithoutPaddingAndStandardDecoding) {
    // The test vectors of RFC 4648.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, encoded] : vectors) EXPECT_EQ(base64_encode_url_safe(bytes), encoded) << bytes;
    EXPECT_EQ(base64_encode_url_safe("\xFB\xFF\xBF"), "-_-_");

    EXPECT_EQ(base64_decode_standard("Zm9vYg==").value(), "foob");
    EXPECT_EQ(base64_decode_standard("Zm9vYmE=").value(), "fooba");
    EXPECT_EQ(base64_decode_standard(" Zm9vYmFy\n").value(), "foobar");
    EXPECT_EQ(base64_decode_standard("+/+/").value(), "\xFB\xFF\xBF");
    for (const char* broken : {"Zm9vYg", "Zm9v-_8=", "Zg==Zg==", "Zm=v", "Zm9 vYmFy"})
        EXPECT_FALSE(base64_decode_standard(broken)) << broken;
}

TEST(Sha256, KnownDigest) {
    const auto digest = platform::sha256("abc");
    std::string hex;
    for (const auto byte : digest) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tesvar
