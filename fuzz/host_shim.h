// The decode step's static words and link symbols as ordinary host
// variables, so the same decode_step.cpp runs on the host.
#pragma once

#include "memory_map.h"
#include "static_data.h"

#include <cstddef>
#include <cstdint>

namespace vestrel::host {

// The largest kernel and workspace the loader allows.
inline constexpr std::size_t output_room = memory_map::kernel_room;
inline constexpr std::size_t workspace_words = memory_map::workspace_counters(12);

// Sets the words as the boot routine leaves them for the decode step.
void set_decode_words(const std::uint8_t* input, std::uint32_t len, unsigned lc, unsigned lp, unsigned pb,
                      std::uint32_t kernel_size);

} // namespace vestrel::host
