// The boot routine's body: banner, payload header, decode, cache maintenance
// over the kernel, start message. It returns only when the kernel may be
// entered; loader_main then jumps to it. Every failure prints and halts here.
#include "cache_ops.h"
#include "console.h"
#include "decode_step.h"
#include "memory_map.h"
#include "static_data.h"

namespace mm = vestrel::memory_map;

namespace {

[[noreturn]] void halt()
{
    console_printf("\nSystem halted!\n");
    for (;;) {
    }
}

// lc + lp decide the decoder's workspace, which starts at stack_top.
bool workspace_fits_ram(uint32_t lc_plus_lp)
{
    const uint32_t top = reinterpret_cast<uint32_t>(stack_top);
    return top <= mm::ram_end && mm::workspace_bytes(lc_plus_lp) <= mm::ram_end - top;
}

// Every 32-byte line from the kernel's first byte to its last: data written
// back and invalidated, then the instruction line invalidated.
// Out of line so that a profile shows its cost on its own.
[[gnu::noinline]] void flush_kernel_lines()
{
    static_assert(mm::cache_line == 32, "the unrolled pass steps 32 bytes a line");
    const uint32_t first = kernel_load_addr & ~(mm::cache_line - 1);
    const uint32_t last = (kernel_load_addr + kernel_size - 1) & ~(mm::cache_line - 1);
    const uint32_t lines = (last - first) / mm::cache_line + 1;
    // Sixteen lines a pass, then the rest one by one: the same operations in
    // the same order. Written out because the compiler tests such loops at
    // the top; here each pass pays one add and one branch, and the branch's
    // delay slot takes the last line's instruction-cache operation.
    uint32_t line = first;
    const uint32_t unrolled_end = first + (lines & ~15u) * mm::cache_line;
    const uint32_t end = last + mm::cache_line;
    if (line != unrolled_end)
        asm volatile(".set push\n\t.set noreorder\n"
                     "1:\n\t"
                     ".irp off, 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448\n\t"
                     "cache %2, \\off(%0)\n\t"
                     "cache %3, \\off(%0)\n\t"
                     ".endr\n\t"
                     "cache %2, 480(%0)\n\t"
                     "addiu %0, %0, 512\n\t"
                     "bne %0, %1, 1b\n\t"
                     "cache %3, -32(%0)\n\t"
                     ".set pop"
                     : "+r"(line)
                     : "r"(unrolled_end), "i"(vestrel::cache_op::hit_writeback_inv_d),
                       "i"(vestrel::cache_op::hit_invalidate_i)
                     : "memory");
    if (line != end)
        asm volatile(".set push\n\t.set noreorder\n"
                     "1:\n\t"
                     "cache %2, 0(%0)\n\t"
                     "addiu %0, %0, 32\n\t"
                     "bne %0, %1, 1b\n\t"
                     "cache %3, -32(%0)\n\t"
                     ".set pop"
                     : "+r"(line)
                     : "r"(end), "i"(vestrel::cache_op::hit_writeback_inv_d),
                       "i"(vestrel::cache_op::hit_invalidate_i)
                     : "memory");
}

} // namespace

extern "C" uint32_t payload_get_byte()
{
    --payload_remaining;
    return *payload_cursor++;
}

extern "C" void boot_sequence()
{
    console_printf("\n\nVestrel kernel loader for AR7XXX/AR9XXX\n");
    console_printf("Version " VESTREL_VERSION "\n");

    kernel_load_addr = mm::kernel_load_addr;
    payload_cursor = payload_start;
    payload_remaining = static_cast<uint32_t>(image_end - payload_start);

    // The .lzma header: properties, dictionary size (unused), 64-bit size of
    // which only the low half counts.
    uint8_t props[5];
    for (uint8_t& b : props)
        b = static_cast<uint8_t>(payload_get_byte());
    uint32_t size = 0;
    for (int shift = 0; shift < 32; shift += 8)
        size |= payload_get_byte() << shift;
    kernel_size = size;
    for (int i = 0; i < 4; ++i)
        payload_get_byte();

    // Split (pb * 5 + lp) * 9 + lc without a divide.
    uint32_t rest = props[0];
    bool refused = rest >= 9 * 5 * 5;
    uint32_t pb = 0, lp = 0;
    while (rest >= 45) {
        rest -= 45;
        ++pb;
    }
    while (rest >= 9) {
        rest -= 9;
        ++lp;
    }
    // A workspace past the end of RAM would be filled over nothing.
    if (refused || !workspace_fits_ram(rest + lp)) {
        console_printf("Incorrect LZMA stream properties!\n");
        halt();
    }
    decoder_props.lc = rest;
    decoder_props.lp = lp;
    decoder_props.pb = pb;

    console_printf("Decompressing kernel... ");
    // A size of 0, the all-ones "unknown", or more than fits below the running
    // loader would run the cache loop through the address space or decode over
    // the loader itself: refuse it like damaged data.
    const bool size_ok = kernel_size != 0 && kernel_size <= mm::kernel_room;
    if (!size_ok || !decode_step()) {
        console_printf("failed, ");
        console_printf("data error!\n");
        halt();
    }
    console_printf("done!\n");

    flush_kernel_lines();
    console_printf("Starting kernel at %08x...\n\n", kernel_load_addr);
}
