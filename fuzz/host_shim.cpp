/*
 * Provides storage for what the linker script places on the board. set_decode_words refreshes only
 * the words before a run; the contents of stack_top and kernel_destination carry over.
 */
#include "host_shim.h"

extern "C" {
uint32_t payload_remaining;
const uint8_t* payload_cursor;
DecoderProps decoder_props;
uint32_t kernel_size;
uint32_t kernel_load_addr;
alignas(8) uint32_t stack_top[vestrel::host::workspace_words];
alignas(8) uint8_t kernel_destination[vestrel::host::output_room];
}

namespace vestrel::host {

void set_decode_words(const std::uint8_t* input, std::uint32_t len, unsigned lc, unsigned lp, unsigned pb,
                      std::uint32_t size)
{
    kernel_load_addr = memory_map::kernel_load_addr;
    payload_cursor = input;
    payload_remaining = len;
    // The workspace address starts at 0, so finding it set afterwards shows that decode_step wrote
    // it.
    decoder_props = {lc, lp, pb, 0};
    kernel_size = size;
}

} // namespace vestrel::host
