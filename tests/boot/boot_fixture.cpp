#include "boot_fixture.h"

#include "file_io.h"
#include "reference_codecs.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace vestrel::test {

std::vector<std::uint8_t> random_kernel(std::size_t size, std::uint32_t seed)
{
    // Half noise, half repeats, so the stream has literals and matches.
    auto bytes = random_bytes(size, seed);
    for (std::size_t i = 64; i < size; i += 128)
        for (std::size_t j = i; j < std::min(size, i + 64); ++j)
            bytes[j] = bytes[j - 64];
    return bytes;
}

std::vector<std::uint8_t> make_payload(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings)
{
    return lzma_compress(kernel, settings);
}

std::vector<std::uint8_t> make_payload_with_end_marker(const std::vector<std::uint8_t>& kernel)
{
    return xz_alone_encode(kernel, {1, 2, 2, 1u << 20});
}

const LinkedImage& linked_image(const std::vector<std::uint8_t>& payload, const LoaderObjects& objects)
{
    static std::map<std::pair<std::string, std::vector<std::uint8_t>>, LinkedImage> cache;
    const auto key = std::make_pair(objects.dir.string(), payload);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, link_image(objects, payload)).first;
    return it->second;
}

const LinkedImage& image_for(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings)
{
    return linked_image(make_payload(kernel, settings));
}

LoaderObjects ram64_loader_objects()
{
    LoaderObjects objects = default_loader_objects();
    objects.dir = VESTREL_RAM64_LOADER_DIR;
    return objects;
}

std::vector<std::uint8_t> demo_kernel()
{
    return read_file(VESTREL_DEMO_KERNEL);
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
