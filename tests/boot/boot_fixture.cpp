#include "boot_fixture.h"

#include <algorithm>
#include <cstdio>

namespace vestrel::test {

LoaderObjects ram64_loader_objects()
{
    LoaderObjects objects = default_loader_objects();
    objects.dir = VESTREL_RAM64_LOADER_DIR;
    return objects;
}

std::string Boot::describe() const
{
    return std::string(board::stop_reason_name(result.reason)) + " at " + hex8(result.pc) + " after " +
           std::to_string(result.instructions) + " instructions " + result.detail + "\nconsole:\n" +
           board->uart().text();
}

Boot boot(const LinkedImage& image, const board::BootMonitor& monitor, board::BoardConfig config)
{
    Boot b{make_board(image, monitor.load_addr, config), {}};
    b.result = b.board->run_to_kernel_entry(image.raw, monitor, boot_budget);
    return b;
}

std::size_t expected_relocation_ops(const LinkedImage& image)
{
    const std::uint32_t end = image.symbol("image_end") & ~31u;
    return 2 * ((end - memory_map::link_base) / 32);
}

std::vector<board::CacheOp> kernel_ops(const board::Board& board)
{
    const auto& trace = board.trace();
    auto it = std::find_if(trace.begin(), trace.end(),
                           [](const board::TraceEvent& e) { return e.kind == board::TraceEvent::sync; });
    std::vector<board::CacheOp> ops;
    if (it == trace.end())
        return ops;
    for (++it; it != trace.end(); ++it)
        if (it->kind == board::TraceEvent::cache)
            ops.push_back(it->cache_op);
    return ops;
}

std::string hex8(std::uint32_t v)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

} // namespace vestrel::test
