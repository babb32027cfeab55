// The first step of an image build: the kernel compressed into the loader's
// payload, once its size and the settings are within their limits. A broken
// limit throws cli::InputError with one line naming the value and the limit.
#pragma once

#include "lzma_codec.h"
#include "memory_map.h"

#include <cstdint>
#include <vector>

namespace vestrel {

inline constexpr std::uint32_t min_dict_size = 1u << 12;
inline constexpr std::uint32_t max_dict_size = 1u << 27;

// lc, lp, pb and the dictionary size; lc + lp also against the RAM that the
// smallest possible image would leave for the workspace.
void check_settings(const LzmaSettings& settings, std::uint32_t ram_size = memory_map::ram_size);

// 1 .. 24,772,608 bytes: the kernel must end below the link base.
void check_kernel_size(std::uint64_t size);

// Checks both, then compresses: header with the kernel's size, no end marker.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings,
                                   const CompressProgress& progress = {});

} // namespace vestrel
