// Calls a loader routine on the board the way compiled code would: o32
// arguments, a stack pointer, and ra at the board's return trap.
#pragma once

#include "board.h"

#include <cstdint>
#include <vector>

namespace vestrel::test {

struct CallResult {
    board::RunResult run;
    std::uint32_t value = 0; // v0 once the routine has returned
};

// Arguments beyond four go on the stack; sp on entry is stack_pointer less
// the outgoing argument area.
CallResult o32_call(board::Board& board, std::uint32_t addr, const std::vector<std::uint32_t>& args,
                    std::uint32_t stack_pointer, std::uint64_t max_instructions);

} // namespace vestrel::test
