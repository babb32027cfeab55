// Realistic LZMA1 streams from two independent encoders, and the reference
// decoders the decode step is compared with, all on the host.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vestrel::test {

struct LzmaParams {
    unsigned lc = 3, lp = 0, pb = 2;
    std::uint32_t dict_size = 1u << 20;
};

// The LZMA SDK's encoder: LZMA1 data only (no header), starting with the
// range coder's zero byte.
std::vector<std::uint8_t> sdk_encode(const std::vector<std::uint8_t>& data, const LzmaParams& params,
                                     bool end_marker);

// xz's liblzma, through its .lzma (alone) encoder: a whole .lzma file, whose
// header records no size and whose stream ends in an end marker.
std::vector<std::uint8_t> xz_alone_encode(const std::vector<std::uint8_t>& data, const LzmaParams& params);
// The same with the header dropped.
std::vector<std::uint8_t> xz_encode(const std::vector<std::uint8_t>& data, const LzmaParams& params);

// The 13-byte .lzma header: properties, dictionary size, uncompressed size.
std::vector<std::uint8_t> lzma_header(const LzmaParams& params, std::uint64_t size);

// The SDK's one-call decoder as it stands (LzmaDecode's steps with the
// header's properties and dictionary size): whether it accepts the stream,
// the bytes it produced either way, and whether it stopped at an end marker
// (refused then only for the code after it not being 0).
struct SdkDecode {
    bool ok = false;
    bool end_marker = false;
    std::vector<std::uint8_t> output;
};
SdkDecode sdk_one_call_decode(const std::vector<std::uint8_t>& data, const LzmaParams& params,
                              std::uint32_t out_size);

// liblzma's raw LZMA1 decoder with a dictionary as large as the output:
// the bytes produced up to out_size or the end marker, or nullopt on error.
std::optional<std::vector<std::uint8_t>> xz_raw_decode(const std::vector<std::uint8_t>& data,
                                                       const LzmaParams& params, std::uint32_t out_size);

} // namespace vestrel::test
