// The MIPS32 encodings the board reads and writes: register numbers, the few
// instructions it assembles, the cache/sync instructions it traces, and the
// fixed address segments.
#pragma once

#include "memory_map.h"

#include <cstdint>

namespace vestrel::board {

// MIPS o32 register numbers.
namespace reg {
inline constexpr int at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10, t3 = 11,
                     s0 = 16, t8 = 24, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31;
}

// Coprocessor-0 registers by number (select 0).
namespace cp0 {
inline constexpr int count = 9, compare = 11, status = 12, cause = 13, config = 16, watchlo = 18, watchhi = 19;
}

namespace insn {
inline constexpr std::uint32_t nop = 0;
inline constexpr std::uint32_t halt_loop = 0x1000FFFF; // b . (beq $0,$0,-1)

constexpr std::uint32_t mtc0(int rt, int rd) { return 0x40800000u | rt << 16 | rd << 11; }
constexpr std::uint32_t mfc0(int rt, int rd) { return 0x40000000u | rt << 16 | rd << 11; }
constexpr std::uint32_t lui(int rt, std::uint32_t v) { return 0x3C000000u | rt << 16 | (v >> 16); }
// ori rt, rt, low half of v: with lui, loads a whole word into rt.
constexpr std::uint32_t ori(int rt, std::uint32_t v) { return 0x34000000u | rt << 21 | rt << 16 | (v & 0xFFFF); }

// cache op, offset(base)
constexpr bool is_cache(std::uint32_t w) { return (w >> 26) == 0x2F; }
constexpr std::uint32_t cache_op(std::uint32_t w) { return (w >> 16) & 0x1F; }
constexpr int cache_base(std::uint32_t w) { return static_cast<int>((w >> 21) & 0x1F); }
constexpr std::int16_t cache_offset(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }
// sync, any stype
constexpr bool is_sync(std::uint32_t w) { return (w & 0xFFFFF83F) == 0x0000000F; }
} // namespace insn

// KSEG0 (cached) and KSEG1 (uncached) both map the low 512 MiB of physical
// memory; KSEG2 and up go through the TLB, which the board does not model.
inline constexpr std::uint32_t kseg0 = memory_map::kseg0;
inline constexpr std::uint32_t kseg1 = memory_map::kseg1;
inline constexpr std::uint32_t kseg2 = 0xC0000000u;
static_assert(kseg0 == 0x80000000u && kseg1 == 0xA0000000u);

// Folds a KSEG0/KSEG1 address onto its physical address.
constexpr std::uint32_t physical(std::uint32_t addr)
{
    return addr >= kseg0 && addr < kseg2 ? addr & (kseg1 - kseg0 - 1) : addr;
}

} // namespace vestrel::board
