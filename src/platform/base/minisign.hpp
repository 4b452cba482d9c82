#pragma once
// Minisign signatures (Ed25519): the key file, the signature file and their verification,
// for both the prehashed form ("ED": the signature covers the BLAKE2b-512 digest of the file)
// and the legacy form ("Ed": it covers the file itself). The trusted comment carries a
// signature of its own, which is always checked.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tesvar::platform {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// The text of a public-key file: an untrusted comment line, then the Base64 key line.
Result<MinisignPublicKey> minisign_public_key_parse(std::string_view file_text);
// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> minisign_signature_parse(std::string_view file_text);

// Verifies `message` and the trusted comment; an error text saying which check failed.
Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message);

// The key id as minisign prints it (16 upper-case hex digits).
std::string minisign_key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace tesvar::platform
