/*
 * Adapts zlib, libbzip2, liblzma and libzstd to one pull interface. Each read draws compressed
 * bytes from a CompressedSource and consumes exactly what the codec took, so the rest stays for
 * the next call. It loops until it has written something or the stream has ended, and a source
 * that runs dry first is reported as truncated. A failed setup in a constructor is reported on the
 * first read.
 */
#include "decoders.hpp"

#include <algorithm>
#include <cstring>

namespace platform::zip {

namespace {

const std::string truncated_stream = "unexpected end of compressed data";

// The byte pointers that the C interfaces take.
template <class Byte>
Byte* bytes_of(std::span<const std::byte> bytes) {
    // The cast only gives the pointer the type that each C interface declares for its input.
    return reinterpret_cast<Byte*>(const_cast<std::byte*>(bytes.data()));
}

std::uint32_t clamp_to_u32(std::size_t size) {
    // The codecs' avail counters are 32-bit, so larger spans are offered 1 GiB at a time: a 3 GiB
    // output buffer gets 2^30 bytes, and the read returns at most that.
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
}

} // namespace

ReadResult StoredDecoder::read(CompressedSource& source, std::span<std::byte> out) {
    auto input = source.fill();
    if (!input)
        return std::unexpected(input.error());
    std::size_t count = std::min(input->size(), out.size());
    // Zero here means the entry's bytes are all consumed, or out is empty.
    if (count == 0)
        return 0;
    std::memcpy(out.data(), input->data(), count);
    source.consume(count);
    return count;
}

DeflateDecoder::DeflateDecoder() {
    // Negative window bits select raw deflate, with no zlib header or checksum, as zip entries
    // store it.
    m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
}

DeflateDecoder::~DeflateDecoder() {
    if (m_ready)
        inflateEnd(&m_stream);
}

ReadResult DeflateDecoder::read(CompressedSource& source, std::span<std::byte> out) {
    if (!m_ready)
        return std::unexpected(std::string("out of memory"));
    m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
    m_stream.avail_out = clamp_to_u32(out.size());
    const uInt out_capacity = m_stream.avail_out;
    // Loops until inflate writes at least one byte or reaches the stream's end. Each turn feeds
    // whatever fill returns, starting from what is still unconsumed.
    while (!m_done && m_stream.avail_out == out_capacity) {
        auto input = source.fill();
        if (!input)
            return std::unexpected(input.error());
        m_stream.next_in = bytes_of<Bytef>(*input);
        m_stream.avail_in = clamp_to_u32(input->size());
        const uInt in_before = m_stream.avail_in;
        int status = inflate(&m_stream, Z_NO_FLUSH);
        // Only the bytes inflate took are consumed: if it filled out after 40000 of 65536 input
        // bytes, the other 25536 come back from the next fill.
        source.consume(in_before - m_stream.avail_in);
        if (status == Z_STREAM_END) {
            m_done = true;
        } else if (status == Z_BUF_ERROR || (status == Z_OK && in_before == 0)) {
            if (in_before == 0 && m_stream.avail_out == out_capacity)
                return std::unexpected(truncated_stream);
        } else if (status != Z_OK) {
            return std::unexpected(std::string("corrupt deflate stream"));
        }
    }
    return out_capacity - m_stream.avail_out;
}

Bzip2Decoder::Bzip2Decoder() {
    // The arguments ask for no verbosity and the normal, not small-memory, decompression mode.
    m_ready = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
}

Bzip2Decoder::~Bzip2Decoder() {
    if (m_ready)
        BZ2_bzDecompressEnd(&m_stream);
}

ReadResult Bzip2Decoder::read(CompressedSource& source, std::span<std::byte> out) {
    if (!m_ready)
        return std::unexpected(std::string("out of memory"));
    m_stream.next_out = reinterpret_cast<char*>(out.data());
    m_stream.avail_out = clamp_to_u32(out.size());
    const unsigned out_capacity = m_stream.avail_out;
    while (!m_done && m_stream.avail_out == out_capacity) {
        auto input = source.fill();
        if (!input)
            return std::unexpected(input.error());
        m_stream.next_in = bytes_of<char>(*input);
        m_stream.avail_in = clamp_to_u32(input->size());
        const unsigned in_before = m_stream.avail_in;
        int status = BZ2_bzDecompress(&m_stream);
        source.consume(in_before - m_stream.avail_in);
        if (status == BZ_STREAM_END) {
            m_done = true;
        } else if (status != BZ_OK) {
            return std::unexpected(std::string("corrupt bzip2 stream"));
        } else if (in_before == 0 && m_stream.avail_out == out_capacity) {
            return std::unexpected(truncated_stream);
        }
    }
    return out_capacity - m_stream.avail_out;
}

namespace {

std::string lzma_error_text(lzma_ret status) {
    switch (status) {
    case LZMA_MEM_ERROR:
        return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
        return "memory limit reached";
    case LZMA_FORMAT_ERROR:
        return "not an XZ stream";
    case LZMA_OPTIONS_ERROR:
        return "unsupported LZMA options";
    // liblzma reports input that stops early as a buffer error, so it shares the truncation text.
    case LZMA_BUF_ERROR:
        return truncated_stream;
    default:
        return "corrupt LZMA stream";
    }
}

// Runs `stream` until it has written into `out` or ended. `finish_at_end` tells the
// decoder that the input is complete once the source is empty (the XZ container needs it).
ReadResult run_lzma(lzma_stream& stream, bool& done, CompressedSource& source, std::span<std::byte> out,
                    bool finish_at_end) {
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    while (!done && stream.avail_out == out.size()) {
        auto input = source.fill();
        if (!input)
            return std::unexpected(input.error());
        stream.next_in = bytes_of<const std::uint8_t>(*input);
        stream.avail_in = input->size();
        const std::size_t in_before = stream.avail_in;
        // LZMA_FINISH tells the XZ decoder that no more input is coming, so it can check the
        // stream's end instead of waiting for more bytes.
        lzma_action action = (finish_at_end && in_before == 0) ? LZMA_FINISH : LZMA_RUN;
        lzma_ret status = lzma_code(&stream, action);
        source.consume(in_before - stream.avail_in);
        if (status == LZMA_STREAM_END) {
            done = true;
        } else if (status != LZMA_OK) {
            return std::unexpected(lzma_error_text(status));
        } else if (in_before == 0 && stream.avail_out == out.size()) {
            return std::unexpected(truncated_stream);
        }
    }
    return out.size() - stream.avail_out;
}

} // namespace

LzmaDecoder::LzmaDecoder(std::uint64_t uncompressed_size, bool has_end_marker)
    : m_uncompressed_size(uncompressed_size), m_has_end_marker(has_end_marker) {}

LzmaDecoder::~LzmaDecoder() {
    lzma_end(&m_stream);
}

std::expected<void, std::string> LzmaDecoder::start(CompressedSource& source) {
    // The 4-byte header and the properties may straddle two buffer fills.
    std::uint8_t header[9];
    std::size_t have = 0;
    while (have < sizeof header) {
        auto input = source.fill();
        if (!input)
            return std::unexpected(input.error());
        if (input->empty())
            return std::unexpected(truncated_stream);
        std::size_t count = std::min(input->size(), sizeof header - have);
        std::memcpy(header + have, input->data(), count);
        source.consume(count);
        have += count;
        // Bytes 2 and 3 hold the little-endian size of the properties, which must be 5; this is
        // checked as soon as both bytes are in.
        if (have >= 4 && (header[2] | (header[3] << 8)) != 5)
            return std::unexpected(std::string("unsupported LZMA properties"));
    }
    std::uint8_t properties = header[4];
    // The properties byte packs lc + 9 * (lp + 5 * pb). The common 0x5D (93) gives lc 3, lp 0 and
    // pb 2 below, and values of 225 and up fit no triple.
    if (properties >= 9 * 5 * 5)
        return std::unexpected(std::string("unsupported LZMA properties"));
    lzma_options_lzma options{};
    // The preset fills the remaining LZMA1 fields; lc, lp, pb and the dictionary are then
    // overwritten from the header.
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT))
        return std::unexpected(std::string("unsupported LZMA properties"));
    options.lc = properties % 9;
    options.lp = (properties / 9) % 5;
    options.pb = properties / 45;
    options.dict_size =
        std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, header[5] | (header[6] << 8) | (header[7] << 16) |
                                                        (std::uint32_t(header[8]) << 24));
    // Without an end marker the entry's size says where the stream ends; with one, the
    // marker does (an all-ones size means unknown). The entry's size also bounds the
    // window worth allocating, whatever dictionary the header asks for, as no match
    // reaches back before the entry's first byte.
    std::uint64_t size = m_has_end_marker ? UINT64_MAX : m_uncompressed_size;
    // For a 1 MiB entry whose header asks for 8 MiB, the window is 1 MiB; entries smaller than
    // LZMA_DICT_SIZE_MIN get that minimum.
    options.dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(m_uncompressed_size, LZMA_DICT_SIZE_MIN, options.dict_size));
    // The end marker is accepted even when the size is known; the size is then split into two
    // 32-bit halves.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<std::uint32_t>(size);
    options.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret status = lzma_raw_decoder(&m_stream, filters);
    if (status != LZMA_OK)
        return std::unexpected(lzma_error_text(status));
    m_started = true;
    return {};
}

ReadResult LzmaDecoder::read(CompressedSource& source, std::span<std::byte> out) {
    if (!m_started) {
        if (auto started = start(source); !started)
            return std::unexpected(started.error());
    }
    // finish_at_end is false because a raw LZMA1 stream ends by its size or its marker, not by the
    // input running out.
    return run_lzma(m_stream, m_done, source, out, false);
}

XzDecoder::XzDecoder() {
    m_ready = lzma_stream_decoder(&m_stream, UINT64_MAX, 0) == LZMA_OK;
}

XzDecoder::~XzDecoder() {
    lzma_end(&m_stream);
}

ReadResult XzDecoder::read(CompressedSource& source, std::span<std::byte> out) {
    if (!m_ready)
        return std::unexpected(std::string("out of memory"));
    return run_lzma(m_stream, m_done, source, out, true);
}

ZstdDecoder::ZstdDecoder() : m_stream(ZSTD_createDStream()) {
    if (m_stream != nullptr)
        ZSTD_initDStream(m_stream);
}

ZstdDecoder::~ZstdDecoder() {
    ZSTD_freeDStream(m_stream);
}

ReadResult ZstdDecoder::read(CompressedSource& source, std::span<std::byte> out) {
    if (m_stream == nullptr)
        return std::unexpected(std::string("out of memory"));
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    // One call may take input without producing any output, so the loop continues until output
    // appears.
    while (output.pos == 0) {
        auto input = source.fill();
        if (!input)
            return std::unexpected(input.error());
        // A stream of several frames ends where the data ends after a complete frame.
        if (input->empty() && m_frame_complete)
            return 0;
        ZSTD_inBuffer in{input->data(), input->size(), 0};
        std::size_t hint = ZSTD_decompressStream(m_stream, &output, &in);
        source.consume(in.pos);
        if (ZSTD_isError(hint))
            return std::unexpected(std::string("corrupt zstd stream: ") + ZSTD_getErrorName(hint));
        // A hint of 0 means the last frame is complete, though another frame may still follow.
        m_frame_complete = hint == 0;
        if (input->empty() && output.pos == 0)
            return m_frame_complete ? ReadResult(0) : std::unexpected(truncated_stream);
    }
    return output.pos;
}

} // namespace platform::zip
