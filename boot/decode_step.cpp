// The decode step on the LZMA SDK's decoder. Left to itself the SDK would
// refuse what the loader accepts, or redo its work, in four places, each
// bridged here:
//  - it refuses a non-zero first range-coder byte, which the code register
//    shifts out unused: it gets a copy of the five start bytes with that byte
//    cleared;
//  - it checks distances against the dictionary size once that many bytes
//    exist: it gets a size no kernel reaches, so a match may always reach
//    back to the output's first byte;
//  - it fills the counters itself, after the start bytes: we fill them first
//    and tell it they are ready;
//  - after an end marker it also wants the range coder's code to be 0.
#include "decode_step.h"

#include "memory_map.h"
#include "static_data.h"

#include <LzmaDec.h>

static_assert(sizeof(CLzmaProb) == 4, "the workspace holds 32-bit counters");

namespace {

constexpr CLzmaProb counter_half = 1024; // probability 1/2 of the 2048 scale
constexpr SizeT start_bytes = 5;
// Kernels end below the link base, far short of this: processedPos never
// reaches it, so the SDK keeps testing distances against the bytes produced.
constexpr UInt32 unbounded_dictionary = 0xFFFFFFFF;
// remainLen once the SDK has met the end marker: one more than the longest match.
constexpr unsigned end_marker_met = 273 + 1;

} // namespace

extern "C" bool decode_step()
{
    const uint32_t lc = decoder_props.lc, lp = decoder_props.lp, pb = decoder_props.pb;
    const uint8_t* const input = payload_cursor;
    const uint32_t input_len = payload_remaining;
    const uint32_t limit = kernel_size;

    decoder_props.workspace = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack_top));
    // The record names the workspace before any counter is written.
    asm volatile("" ::: "memory");

    CLzmaProb* const probs = stack_top;
    const uint32_t counters = vestrel::memory_map::workspace_counters(lc + lp);
    // Eight counters a pass, then the few left one by one.
    CLzmaProb* p = probs;
    CLzmaProb* const unrolled_end = probs + (counters & ~7u);
    for (; p != unrolled_end; p += 8) {
        p[0] = counter_half;
        p[1] = counter_half;
        p[2] = counter_half;
        p[3] = counter_half;
        p[4] = counter_half;
        p[5] = counter_half;
        p[6] = counter_half;
        p[7] = counter_half;
    }
    for (; p != probs + counters; ++p)
        *p = counter_half;

    if (input_len < start_bytes)
        return false;

    CLzmaDec dec;
    dec.prop.lc = lc;
    dec.prop.lp = lp;
    dec.prop.pb = pb;
    dec.prop.dicSize = unbounded_dictionary;
    dec.probs = probs;
    dec.dic = kernel_destination;
    dec.dicBufSize = limit;
    LzmaDec_Init(&dec);
    // What the SDK's own state set-up does besides the fill.
    dec.needInitState = 0;
    dec.state = 0;
    dec.reps[0] = dec.reps[1] = dec.reps[2] = dec.reps[3] = 1;

    Byte start[start_bytes];
    for (SizeT i = 0; i < start_bytes; ++i)
        start[i] = input[i];
    start[0] = 0; // any value is ours to accept

    // The start bytes alone decode nothing that needs input; the rest of the
    // input, in place, follows when the SDK asks for it.
    ELzmaStatus status;
    SizeT len = start_bytes;
    SRes res = LzmaDec_DecodeToDic(&dec, limit, start, &len, LZMA_FINISH_ANY, &status);
    if (res == SZ_OK && status == LZMA_STATUS_NEEDS_MORE_INPUT) {
        len = input_len - start_bytes;
        res = LzmaDec_DecodeToDic(&dec, limit, input + start_bytes, &len, LZMA_FINISH_ANY, &status);
    }
    if (res == SZ_OK)
        return status != LZMA_STATUS_NEEDS_MORE_INPUT; // that is: input exhausted
    // A data error after the end marker is only the SDK's test of the code.
    return dec.remainLen == end_marker_met;
}
