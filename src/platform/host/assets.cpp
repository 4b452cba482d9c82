/*
 * Serves a file of the embedded page by its exact path, decompressing the Brotli bytes of the
 * match on each lookup.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

namespace tesvar::platform {

std::optional<Asset> asset_lookup(const EmbeddedPage& page, std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const auto& file : page.files) {
        if (file.path != path) continue;
        // Decompressed straight into the answer's bytes, which are not cleared first.
        bool whole = false;
        std::string bytes;
        // The buffer is sized to the recorded length. A decode that fails, needs more room or
        // yields fewer bytes leaves whole false and the string empty.
        bytes.resize_and_overwrite(file.size, [&](char* out, size_t capacity) {
            size_t size = capacity;
            whole = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()), &size,
                                            reinterpret_cast<uint8_t*>(out)) == BROTLI_DECODER_RESULT_SUCCESS &&
                    size == file.size;
            return whole ? size : 0;
        });
        if (!whole) return std::nullopt;
        return Asset{std::string(file.mime_type), std::move(bytes)};
    }
    return std::nullopt;
}

}  // namespace tesvar::platform
