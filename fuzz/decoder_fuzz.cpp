// One zip decoder on its own, over any compressed bytes. The build picks the decoder
// (ORVIK_FUZZ_DECODER). The input's first byte sets the output pieces of a second pass;
// for LZMA the next byte gives the end-marker flag (bit 0) and an unknown size (bits 1
// and 2 both set), the three after it the entry's size. Decoding
// must not crash, leak or overrun, and its outcome must not depend on how large the
// output pieces are.
#include "decoders.hpp"
#include "support/memory_file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace zip = platform::zip;

// Output beyond these is not looked at: small inputs may expand a lot (a deflate64 match
// alone may copy 64 KiB), and the pass in small pieces costs a call per few bytes.
constexpr std::size_t whole_cap = 256u << 10;
constexpr std::size_t pieces_cap = 32u << 10;

struct Settings {
    std::uint8_t piece_seed = 0;
    std::uint64_t lzma_size = 0;
    bool lzma_end_marker = false;
};

auto make_decoder([[maybe_unused]] const Settings& settings) {
#ifdef ORVIK_FUZZ_DECODER_LZMA
    return std::make_unique<zip::LzmaDecoder>(settings.lzma_size, settings.lzma_end_marker);
#else
    return std::make_unique<zip::ORVIK_FUZZ_DECODER>();
#endif
}

struct Outcome {
    bool ok = false;
    bool capped = false;
    std::vector<std::byte> bytes;
};

// Decodes the whole stream, asking for `piece(n)` bytes on the n-th read.
template <class Piece>
Outcome decode(const std::shared_ptr<const platform::InputFile>& file, std::uint64_t offset,
               std::uint64_t length, const Settings& settings, std::size_t output_cap, Piece piece) {
    zip::CompressedSource source(file, offset, length);
    auto decoder = make_decoder(settings);
    Outcome outcome;
    std::vector<std::byte> buffer;
    for (std::size_t n = 0;; ++n) {
        if (outcome.bytes.size() >= output_cap) {
            outcome.capped = true;
            return outcome;
        }
        buffer.assign(piece(n), std::byte{0xA5});
        auto got = decoder->read(source, buffer);
        if (!got) {
            FUZZ_CHECK(!got.error().empty());
            return outcome;
        }
        FUZZ_CHECK(*got <= buffer.size());
        if (*got == 0) {
            outcome.ok = true;
            return outcome;
        }
        outcome.bytes.insert(outcome.bytes.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::MemoryFile memory;
    static std::shared_ptr<const platform::InputFile> file = [] {
        auto opened = platform::InputFile::open(memory.path());
        FUZZ_CHECK(opened.has_value());
        return std::make_shared<const platform::InputFile>(std::move(*opened));
    }();

    Settings settings;
    std::size_t header = 1;
#ifdef ORVIK_FUZZ_DECODER_LZMA
    header = 5;
#endif
    if (size < header)
        return 0;
    settings.piece_seed = data[0];
#ifdef ORVIK_FUZZ_DECODER_LZMA
    settings.lzma_end_marker = (data[1] & 1) != 0;
    settings.lzma_size = (data[1] & 6) == 6 ? UINT64_MAX : data[2] | data[3] << 8 | data[4] << 16;
#endif
    memory.assign({data, size});
    const std::uint64_t length = size - header;

    Outcome whole =
        decode(file, header, length, settings, whole_cap, [](std::size_t) { return std::size_t(64 * 1024); });
    const std::size_t largest = std::size_t(settings.piece_seed % 64) + 1;
    Outcome pieces =
        decode(file, header, length, settings, pieces_cap, [&](std::size_t n) { return n % largest + 1; });
    // What both passes produced agrees; when neither stopped at the cap, so does the end.
    const std::size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
    FUZZ_CHECK(
        std::equal(whole.bytes.begin(), whole.bytes.begin() + std::ptrdiff_t(common), pieces.bytes.begin()));
    if (whole.capped || pieces.capped)
        return 0;
#ifndef ORVIK_FUZZ_DECODER_ZSTD
    // libzstd 1.5.4 checks a frame's declared content size only when the output buffer
    // holds the whole frame, so there the outcome may differ; the entry's CRC-32 still
    // decides whether the content is accepted.
    FUZZ_CHECK(whole.ok == pieces.ok);
#endif
    if (whole.ok && pieces.ok)
        FUZZ_CHECK(whole.bytes == pieces.bytes);
    return 0;
}
