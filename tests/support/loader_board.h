// The linked loader on a board outside a whole boot: its code traced, and
// its static words set (or read back) as the boot routine leaves them.
#pragma once

#include "board.h"
#include "image_link.h"
#include "memory_map.h"

#include <cstdint>
#include <memory>

namespace vestrel::test {

// The static words at image_end, in the loader's order, as host values.
struct StaticWords {
    std::uint32_t payload_remaining = 0;
    std::uint32_t payload_cursor = 0;
    std::uint32_t lc = 0, lp = 0, pb = 0;
    std::uint32_t workspace = 0; // the decode step's to write
    std::uint32_t kernel_size = 0;
    std::uint32_t kernel_load_addr = memory_map::kernel_load_addr;
};

// The address of each static word in a linked image.
StaticWords static_word_addresses(const LinkedImage& image);

void write_static_words(board::Board& board, const LinkedImage& image, const StaticWords& words);
StaticWords read_static_words(const board::Board& board, const LinkedImage& image);

// A board whose loader code (at the load address and at the link base) is
// traced for cache ops, syncs and halt loops.
std::unique_ptr<board::Board> make_board(const LinkedImage& image, std::uint32_t load_addr,
                                         board::BoardConfig config = {});

} // namespace vestrel::test
