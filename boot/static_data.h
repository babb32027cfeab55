// The link-time symbols of the image and the eight static words at image_end,
// all placed by the linker script. Every word is written before it is read;
// startup clears the area only so that nothing depends on stale RAM.
#ifndef VESTREL_STATIC_DATA_H
#define VESTREL_STATIC_DATA_H

#include <stdint.h>

// The decoder's parameters, one record: lc, lp, pb, then the workspace address.
struct DecoderProps {
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
    uint32_t workspace;
};

extern "C" {
extern uint32_t payload_remaining;  // payload bytes not yet taken by payload_get_byte
extern const uint8_t* payload_cursor; // next payload byte
extern DecoderProps decoder_props;
extern uint32_t kernel_size;        // bytes of kernel to produce
extern uint32_t kernel_load_addr;   // where the kernel is unpacked and entered

extern const uint8_t payload_start[]; // the payload header's first byte
extern const uint8_t image_end[];     // first byte after the image
extern uint32_t stack_top[];          // top of the stack; the workspace starts here
extern uint8_t kernel_destination[];  // the kernel load address, where the kernel is unpacked
}

#endif
