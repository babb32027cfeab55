// The .lzma header the loader reads in front of its payload: the properties
// byte, the dictionary size and the kernel's size, little-endian.
#pragma once

#include "byte_order.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vestrel {

inline constexpr std::size_t lzma_header_size = 13;
// The range coder reads five bytes before its first symbol, unchecked.
inline constexpr std::size_t lzma_stream_start_size = 5;
inline constexpr std::size_t lzma_min_payload = lzma_header_size + lzma_stream_start_size;
// Where the dictionary size and the kernel's size sit in the header.
inline constexpr std::size_t lzma_dict_offset = 1;
inline constexpr std::size_t lzma_size_offset = 5;
static_assert(lzma_size_offset + 8 == lzma_header_size);

// lc, lp and pb as one byte: (pb * 5 + lp) * 9 + lc.
struct LzmaProperties {
    // Bytes from this one up have a pb over 4.
    static constexpr unsigned byte_limit = 9 * 5 * 5;

    unsigned lc = 0, lp = 0, pb = 0;

    static constexpr LzmaProperties from_byte(unsigned byte) { return {byte % 9, byte / 9 % 5, byte / 45}; }
    constexpr unsigned to_byte() const { return (pb * 5 + lp) * 9 + lc; }
    // What the decoder's workspace depends on.
    constexpr unsigned lc_plus_lp() const { return lc + lp; }
};

struct LzmaHeader {
    unsigned properties = 0;
    std::uint32_t dict_size = 0;
    std::uint64_t size = 0; // all 64 bits, as recorded
};

// Throws std::invalid_argument on fewer than 13 bytes.
inline LzmaHeader read_lzma_header(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < lzma_header_size)
        throw std::invalid_argument("payload shorter than the 13-byte header");
    LzmaHeader h;
    h.properties = payload[0];
    h.dict_size = load_le32(&payload[lzma_dict_offset]);
    h.size = std::uint64_t{load_le32(&payload[lzma_size_offset + 4])} << 32 | load_le32(&payload[lzma_size_offset]);
    return h;
}

// Records the kernel's size in a payload's header, all 64 bits.
inline void store_lzma_size(std::vector<std::uint8_t>& payload, std::uint64_t size)
{
    store_le32(&payload.at(lzma_size_offset), static_cast<std::uint32_t>(size));
    store_le32(&payload.at(lzma_size_offset + 4), static_cast<std::uint32_t>(size >> 32));
}

} // namespace vestrel
