// The decode step of the boot routine: unpacks the payload's LZMA1 data into
// the kernel load address.
#ifndef VESTREL_DECODE_STEP_H
#define VESTREL_DECODE_STEP_H

// Input from payload_cursor/payload_remaining, lc/lp/pb from decoder_props,
// at most kernel_size bytes of output (fewer after an end marker), the
// probability workspace at stack_top. True on success, false on a data error.
extern "C" bool decode_step();

#endif
