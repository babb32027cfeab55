// Where an image puts its parts, from the link base up: code and texts, the
// payload padded to 8, then (not in the image) the static words, the stack
// and from stack_top the decoder's workspace, which must end inside RAM.
#pragma once

#include "memory_map.h"

#include <cstdint>
#include <string>

namespace vestrel {

// Where a link puts the image, from its symbols.
struct ImageLayout {
    std::uint32_t payload_start = 0;
    std::uint32_t image_end = 0;
    std::uint32_t stack_top = 0;

    std::uint32_t image_size() const { return image_end - memory_map::link_base; }
};

// The layout a link would give a payload of `payload_size` bytes, given where
// the payload starts (which does not move with its size).
ImageLayout predict_layout(std::uint32_t payload_start, std::uint64_t payload_size);

// Image size, alignments, and the workspace for lc + lp inside RAM; throws
// cli::InputError naming the value and the limit.
void check_layout(const ImageLayout& layout, unsigned lc_plus_lp, std::uint32_t ram_size = memory_map::ram_size);

// The limits as the messages name them: the room below the link base, and
// the end of RAM.
std::string kernel_room_text();
std::string ram_end_text(std::uint32_t ram_size);

} // namespace vestrel
