/*
 * Derives an image's end and stack top from its payload, and tests a layout against the room below
 * the link base and the end of RAM. The size test comes first because it also stops clamped or
 * wrapped addresses before stack_top is relied on.
 */
#include "image_layout.h"

#include "cli.h"
#include "text.h"

namespace vestrel {

namespace mm = memory_map;
using cli::InputError;

namespace {

// Static data and stack come between image_end and the workspace.
constexpr std::uint32_t stack_top_above_image_end = mm::static_size + mm::stack_size;

} // namespace

std::string kernel_room_text()
{
    return "the " + with_commas(mm::kernel_room) + " bytes (" + hex32(mm::kernel_room) + ") from " +
           hex32(mm::kernel_load_addr) + " up to the link base " + hex32(mm::link_base);
}

std::string ram_end_text(std::uint32_t ram_size)
{
    return "the end of RAM at " + hex32(std::uint64_t{mm::kseg0} + ram_size) + " (" + with_commas(ram_size) +
           " bytes, the VESTREL_RAM_SIZE setting)";
}

ImageLayout predict_layout(std::uint32_t payload_start, std::uint64_t payload_size)
{
    // The link pads the payload with zero bytes to a multiple of 8.
    const std::uint64_t end = (std::uint64_t{payload_start} + payload_size + 7) & ~std::uint64_t{7};
    ImageLayout l;
    l.payload_start = payload_start;
    // An end past 32 bits is held at 0xFFFFFFF8, still a multiple of 8; stack_top then wraps, but
    // check_layout refuses the size first.
    l.image_end = end > UINT32_MAX ? UINT32_MAX & ~7u : static_cast<std::uint32_t>(end);
    l.stack_top = l.image_end + stack_top_above_image_end;
    return l;
}

void check_layout(const ImageLayout& l, unsigned lc_plus_lp, std::uint32_t ram_size)
{
    // An image_end below the link base wraps to a huge 64-bit size, so it is refused too.
    const std::uint64_t size = std::uint64_t{l.image_end} - mm::link_base;
    if (size > mm::kernel_room)
        throw InputError("image of " + byte_count(size) + " is over the limit of " + kernel_room_text());
    if (l.image_end % 4 != 0)
        throw InputError("image_end " + hex32(l.image_end) + " is not a multiple of 4");
    if (l.stack_top % 8 != 0)
        throw InputError("stack_top " + hex32(l.stack_top) + " is not a multiple of 8");
    // The sum is 64-bit so that it cannot wrap; lc + lp = 3 adds 4 * (1846 + 6144) = 31,960 bytes.
    // Ending exactly at the end of RAM passes.
    const std::uint64_t end = std::uint64_t{l.stack_top} + mm::workspace_bytes(lc_plus_lp);
    if (end > std::uint64_t{mm::kseg0} + ram_size)
        throw InputError("decoder workspace for lc + lp = " + std::to_string(lc_plus_lp) + " (" +
                         byte_count(mm::workspace_bytes(lc_plus_lp)) + " from stack_top " + hex32(l.stack_top) +
                         ") ends at " + hex32(end) + ", past " + ram_end_text(ram_size));
}

} // namespace vestrel
