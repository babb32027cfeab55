// Realistic LZMA1 streams from two independent encoders, and the reference
// decoders the loader's decode step and the image tool's payloads are
// compared with, all on the host.
#pragma once

#include "lzma_codec.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vestrel::test {

// The LZMA SDK's encoder: LZMA1 data only (no header), starting with the
// range coder's zero byte.
std::vector<std::uint8_t> sdk_encode(const std::vector<std::uint8_t>& data, const LzmaSettings& params,
                                     bool end_marker);

// xz's liblzma, through its .lzma (alone) encoder: a whole .lzma file, whose
// header records no size and whose stream ends in an end marker.
std::vector<std::uint8_t> xz_alone_encode(const std::vector<std::uint8_t>& data, const LzmaSettings& params);
// The same with the header dropped.
std::vector<std::uint8_t> xz_encode(const std::vector<std::uint8_t>& data, const LzmaSettings& params);

// The 13-byte .lzma header: properties, dictionary size, uncompressed size.
std::vector<std::uint8_t> lzma_header(const LzmaSettings& params, std::uint64_t size);

// The SDK's one-call decoder as it stands (LzmaDecode's steps with the
// header's properties and dictionary size): whether it accepts the stream,
// the bytes it produced either way, and whether it stopped at an end marker
// (refused then only for the code after it not being 0).
struct SdkDecode {
    bool ok = false;
    bool end_marker = false;
    std::vector<std::uint8_t> output;
};
SdkDecode sdk_one_call_decode(const std::vector<std::uint8_t>& data, const LzmaSettings& params,
                              std::uint32_t out_size);

// liblzma's raw LZMA1 decoder with a dictionary as large as the output:
// the bytes produced up to out_size or the end marker, or nullopt on error.
std::optional<std::vector<std::uint8_t>> xz_raw_decode(const std::vector<std::uint8_t>& data,
                                                       const LzmaSettings& params, std::uint32_t out_size);

// liblzma's .lzma reader (lzma_alone_decoder) over a whole payload.
struct AloneDecode {
    bool stream_end = false;    // LZMA_STREAM_END reached
    std::uint64_t consumed = 0; // payload bytes read
    std::vector<std::uint8_t> output;
};
AloneDecode liblzma_decode(const std::vector<std::uint8_t>& payload);

} // namespace vestrel::test
