// The update manifest: any text parses or fails with a reason; a parsed manifest's version
// parses, and each platform's signature field goes through the same decoding as an update.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "base/encoding.hpp"
#include "base/minisign.hpp"
#include "update_manifest.hpp"
#include "base/version.hpp"

using namespace tesvar;
using namespace tesvar::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto manifest = update_manifest_parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    FUZZ_CHECK(version_parse(manifest->version).has_value());
    for (const auto& [name, package] : manifest->platforms) {
        const auto signature_text = base64_decode_standard(package.signature);
        if (signature_text) (void)minisign_signature_parse(*signature_text);
    }
    return 0;
}
