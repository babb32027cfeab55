#include "o32_call.h"

#include <algorithm>

namespace vestrel::test {

CallResult o32_call(board::Board& board, std::uint32_t addr, const std::vector<std::uint32_t>& args,
                    std::uint32_t stack_pointer, std::uint64_t max_instructions)
{
    namespace reg = board::reg;
    // o32: a0-a3 in registers, the rest above a 16-byte home area for them.
    const std::uint32_t area = std::max<std::uint32_t>(16, static_cast<std::uint32_t>(4 * args.size()));
    const std::uint32_t sp = (stack_pointer - area) & ~7u;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i < 4)
            board.set_reg(reg::a0 + static_cast<int>(i), args[i]);
        else
            board.write32(sp + static_cast<std::uint32_t>(4 * i), args[i]);
    }
    board.set_reg(reg::sp, sp);
    board.set_reg(reg::ra, board.return_trap());
    CallResult result;
    result.run = board.run(addr, max_instructions);
    result.value = board.reg(reg::v0);
    return result;
}

} // namespace vestrel::test
