#include "host/assets.hpp"

#include <brotli/decode.h>

namespace tesvar::platform {

std::optional<Asset> asset_lookup(const EmbeddedPage& page, std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const auto& file : page.files) {
        if (file.path != path) continue;
        std::string bytes(file.size, '\0');
        size_t size = bytes.size();
        const auto status = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()),
                                                    &size, reinterpret_cast<uint8_t*>(bytes.data()));
        if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return std::nullopt;
        return Asset{std::string(file.mime_type), std::move(bytes)};
    }
    return std::nullopt;
}

}  // namespace tesvar::platform
