// The input every benchmark shares, standing in for a real kernel: MIPS
// big-endian code and data from the cross toolchain's libraries, then text
// from its headers, cut to the carried kernel's size.
#pragma once

#include <cstdint>
#include <vector>

namespace vestrel::bench {

inline constexpr std::size_t kernel_like_size = 15'931'349;

// The regular files under /usr/mips-linux-gnu/lib in name order, then those
// under /usr/mips-linux-gnu/include, concatenated and cut to `size` bytes.
// Throws std::runtime_error when they hold fewer bytes than that.
std::vector<std::uint8_t> kernel_like_input(std::size_t size = kernel_like_size);

} // namespace vestrel::bench
