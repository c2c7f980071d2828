#pragma once

#include "compressed_source.hpp"
#include "deflate64.hpp"

#include <bzlib.h>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <lzma.h>
#include <span>
#include <string>
#include <variant>
#include <zlib.h>
#include <zstd.h>

// One decoder per compression method. Each `read` fills `out` from the source and
// returns how many bytes it wrote: at least one, or 0 once the compressed stream has
// ended. The codec libraries' streams point back at themselves, so decoders are built in
// place and never moved.
namespace platform::zip {

using ReadResult = std::expected<std::size_t, std::string>;

class StoredDecoder {
  public:
    ReadResult read(CompressedSource& source, std::span<std::byte> out);
};

class DeflateDecoder {
  public:
    DeflateDecoder();
    ~DeflateDecoder();
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;
    ReadResult read(CompressedSource& source, std::span<std::byte> out);

  private:
    z_stream m_stream{};
    bool m_ready = false;
    bool m_done = false;
};

class Bzip2Decoder {
  public:
    Bzip2Decoder();
    ~Bzip2Decoder();
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
    ReadResult read(CompressedSource& source, std::span<std::byte> out);

  private:
    bz_stream m_stream{};
    bool m_ready = false;
    bool m_done = false;
};

// LZMA as zip stores it: a 4-byte header (encoder version, properties size) and the
// 5 property bytes ahead of a raw LZMA1 stream, which ends either after the entry's size
// or, when `has_end_marker`, at its end-of-stream marker.
class LzmaDecoder {
  public:
    LzmaDecoder(std::uint64_t uncompressed_size, bool has_end_marker);
    ~LzmaDecoder();
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;
    ReadResult read(CompressedSource& source, std::span<std::byte> out);

  private:
    std::expected<void, std::string> start(CompressedSource& source);

    lzma_stream m_stream = LZMA_STREAM_INIT;
    std::uint64_t m_uncompressed_size;
    bool m_has_end_marker;
    bool m_started = false;
    bool m_done = false;
};

class XzDecoder {
  public:
    XzDecoder();
    ~XzDecoder();
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;
    ReadResult read(CompressedSource& source, std::span<std::byte> out);

  private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_ready = false;
    bool m_done = false;
};

class ZstdDecoder {
  public:
    ZstdDecoder();
    ~ZstdDecoder();
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;
    ReadResult read(CompressedSource& source, std::span<std::byte> out);

  private:
    ZSTD_DStream* m_stream;
    bool m_frame_complete = false;
};

class Deflate64Decoder {
  public:
    ReadResult read(CompressedSource& source, std::span<std::byte> out) {
        return m_inflater.read(source, out);
    }

  private:
    Deflate64Inflater m_inflater;
};

using Decoder = std::variant<StoredDecoder, DeflateDecoder, Deflate64Decoder, Bzip2Decoder, LzmaDecoder,
                             XzDecoder, ZstdDecoder>;

} // namespace platform::zip
