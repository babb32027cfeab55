// The fuzz target's input format, shared with the seed writer.
#pragma once

#include "lzma_header.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vestrel::fuzz {

inline constexpr std::uint32_t max_kernel_size = (1u << 18) - 1;

struct FuzzInput {
    unsigned lc, lp, pb;
    std::uint32_t kernel_size;
    // Points into the caller's bytes, so a FuzzInput must not outlive them.
    const std::uint8_t* data; // the LZMA1 data
    std::size_t size;
};

inline std::optional<FuzzInput> parse_fuzz_input(const std::uint8_t* bytes, std::size_t size)
{
    // Exactly four bytes are enough: they give an empty stream.
    if (size < 4)
        return std::nullopt;
    // The remainder makes any first byte usable: 93 gives lc 3, lp 0, pb 2, and 225 wraps to 0.
    const auto props = LzmaProperties::from_byte(bytes[0] % LzmaProperties::byte_limit);
    // The mask wraps a large limit instead of refusing the input: 0x040001 becomes 1.
    const std::uint32_t limit = (bytes[1] | bytes[2] << 8 | bytes[3] << 16) & max_kernel_size;
    return FuzzInput{props.lc, props.lp, props.pb, limit, bytes + 4, size - 4};
}

// Parsing gives the same limit back only up to max_kernel_size; above that the mask drops bits.
inline std::vector<std::uint8_t> make_fuzz_input(unsigned lc, unsigned lp, unsigned pb, std::uint32_t kernel_size,
                                                 const std::vector<std::uint8_t>& stream)
{
    std::vector<std::uint8_t> out(4 + stream.size());
    out[0] = static_cast<std::uint8_t>(LzmaProperties{lc, lp, pb}.to_byte());
    out[1] = static_cast<std::uint8_t>(kernel_size);
    out[2] = static_cast<std::uint8_t>(kernel_size >> 8);
    out[3] = static_cast<std::uint8_t>(kernel_size >> 16);
    std::copy(stream.begin(), stream.end(), out.begin() + 4);
    return out;
}

} // namespace vestrel::fuzz
