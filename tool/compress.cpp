/*
 * Guards the LZMA encoder with the limits of the loader's memory map. Settings and kernel size are
 * checked separately, so a command can refuse bad settings before it reads a file, and compress()
 * runs both checks again before it encodes. Every refusal is an InputError.
 */
#include "compress.h"

#include "cli.h"
#include "image_layout.h"
#include "text.h"

namespace vestrel {

namespace mm = memory_map;
using cli::InputError;

// The range checks come first because the workspace grows with a power of two in lc + lp; they
// hold that sum to 12 before it is used.
void check_settings(const LzmaSettings& s, std::uint32_t ram_size)
{
    if (s.lc > 8)
        throw InputError("lc " + std::to_string(s.lc) + " is over its limit of 8");
    if (s.lp > 4)
        throw InputError("lp " + std::to_string(s.lp) + " is over its limit of 4");
    if (s.pb > 4)
        throw InputError("pb " + std::to_string(s.pb) + " is over its limit of 4");
    if (s.dict_size < min_dict_size || s.dict_size > max_dict_size)
        throw InputError("dictionary size " + with_commas(s.dict_size) + " is outside the encoder's range of " +
                         with_commas(min_dict_size) + " to " + with_commas(max_dict_size) + " bytes");
    // Even the smallest image (the shortest payload right at the link base)
    // puts stack_top above this; the exact test follows the link.
    const std::uint32_t floor = predict_layout(mm::link_base, lzma_min_payload).stack_top;
    // With 32 MiB the lowest stack_top is 0x81802038. A sum of 11 ends at 0x81E03D10 and passes;
    // 12 ends at 0x82403D10, past 0x82000000. Ending exactly at the end of RAM is allowed, and the
    // 64-bit sums can't wrap.
    const std::uint64_t end = std::uint64_t{floor} + mm::workspace_bytes(s.lc + s.lp);
    if (end > std::uint64_t{mm::kseg0} + ram_size)
        throw InputError("lc + lp = " + std::to_string(s.lc + s.lp) + " needs a decoder workspace of " +
                         byte_count(mm::workspace_bytes(s.lc + s.lp)) + " above the image, which cannot end before " +
                         ram_end_text(ram_size));
}

void check_kernel_size(std::uint64_t size)
{
    if (size == 0)
        throw InputError("empty kernel: nothing to compress");
    if (size > mm::kernel_room)
        throw InputError("kernel of " + byte_count(size) + " is over the limit of " + kernel_room_text());
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings,
                                   const CompressProgress& progress)
{
    check_settings(settings);
    check_kernel_size(kernel.size());
    return lzma_compress(kernel, settings, {}, progress);
}

} // namespace vestrel
