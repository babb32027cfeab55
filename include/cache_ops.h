/*
 * The CACHE instruction's operations that the loader uses, written once for
 * C++ and assembly: the operation in bits 4..2, the cache in bits 1..0.
 */
#ifndef VESTREL_CACHE_OPS_H
#define VESTREL_CACHE_OPS_H

/* Write the data line back if dirty, then invalidate it. */
#define VESTREL_HIT_WRITEBACK_INV_D 0x15
/* Invalidate the instruction line. */
#define VESTREL_HIT_INVALIDATE_I    0x10

#if !defined(__ASSEMBLER__)
namespace vestrel::cache_op {

inline constexpr unsigned hit_writeback_inv_d = VESTREL_HIT_WRITEBACK_INV_D;
inline constexpr unsigned hit_invalidate_i = VESTREL_HIT_INVALIDATE_I;

} // namespace vestrel::cache_op
#endif

#endif
