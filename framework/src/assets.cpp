/*
 * Finds an embedded frontend asset by exact path and returns its content type with its
 * Brotli-decompressed bytes, or an error text when the path is unknown or decoding fails.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

namespace framework {

std::expected<ServedAsset, std::string> serve_asset(const EmbeddedFrontend& frontend, std::string_view path) {
    // An empty path and the root both serve index.html.
    if (path.empty() || path == "/")
        path = "/index.html";
    for (const EmbeddedAsset& asset : frontend.assets) {
        if (asset.path != path)
            continue;
        ServedAsset served{std::string(asset.content_type), std::vector<std::uint8_t>(asset.size)};
        std::size_t decoded = served.bytes.size();
        // The buffer is sized from the recorded uncompressed size. Output that does not fit fails,
        // and a shorter result is caught by comparing decoded with asset.size.
        BrotliDecoderResult result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                                             &decoded, served.bytes.data());
        if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
            return std::unexpected("asset " + std::string(path) + " is damaged");
        return served;
    }
    return std::unexpected("asset not found: " + std::string(path));
}

} // namespace framework
