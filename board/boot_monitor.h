// What the board's boot monitor leaves behind when it enters an image: the
// load address, the boot arguments, leftovers in the other registers and
// coprocessor 0 as a real monitor leaves it. Board::boot() carries it out.
#pragma once

#include "memory_map.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vestrel::board {

struct BootMonitor {
    std::uint32_t load_addr = memory_map::kernel_load_addr;
    std::array<std::uint32_t, 4> a{0xA0A0A0A0, 0xA1A1A1A1, 0xA2A2A2A2, 0xA3A3A3A3};
    std::array<std::uint32_t, 8> s{0x50505050, 0x51515151, 0x52525252, 0x53535353,
                                   0x54545454, 0x55555555, 0x56565656, 0x57575757};
    std::uint32_t fp = 0xF0F0F0F0, gp = 0x6B6B6B6B, k0 = 0xC0C0C0C0, k1 = 0xC1C1C1C1;
    // Kernel mode, interrupts off.
    std::uint32_t status = 0x10400000; // CU0, BEV
    std::optional<std::uint32_t> config; // unset: the core's reset value
    std::uint32_t cause = 0, watchlo = 0, watchhi = 0, count = 0x1234, compare = 0x5678;
};

} // namespace vestrel::board
