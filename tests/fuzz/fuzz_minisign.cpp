// Minisign files: the public-key text and the .minisig text parse or fail with a reason, and
// no signature file verifies a message against a key it was not made with.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "base/minisign.hpp"

using namespace tesvar::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string key_text = provider.ConsumeRandomLengthString(256);
    const std::string signature_text = provider.ConsumeRandomLengthString(1024);
    const std::string message = provider.ConsumeRemainingBytesAsString();

    const auto key = minisign_public_key_parse(key_text);
    if (!key) FUZZ_CHECK(!key.error().empty());
    const auto signature = minisign_signature_parse(signature_text);
    if (!signature) {
        FUZZ_CHECK(!signature.error().empty());
        return 0;
    }
    // A key of all zero bytes has no private half anyone holds: nothing may verify under it.
    const MinisignPublicKey nobody{.key_id = signature->key_id, .key = {}};
    FUZZ_CHECK(!minisign_verify(nobody, *signature, message).has_value());
    if (key) (void)minisign_verify(*key, *signature, message);
    return 0;
}
