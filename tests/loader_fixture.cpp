#include "loader_fixture.h"

#include <map>

namespace vestrel::test {

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

const LinkedImage& linked_image(const std::vector<std::uint8_t>& payload)
{
    static std::map<std::vector<std::uint8_t>, LinkedImage> cache;
    auto it = cache.find(payload);
    if (it == cache.end())
        it = cache.emplace(payload, link_image(default_loader_objects(), payload)).first;
    return it->second;
}

ImageInfo image_info(const LinkedImage& image)
{
    return {image.symbol("payload_start"), image.symbol("image_end"), image.symbol("stack_top")};
}

std::unique_ptr<board::Board> make_board(const LinkedImage& image, std::uint32_t load_addr, board::BoardConfig config)
{
    auto b = std::make_unique<board::Board>(config);
    const std::uint32_t code_end = image.symbol("payload_start") - memory_map::link_base;
    const std::vector<std::uint8_t> code(image.raw.begin(), image.raw.begin() + code_end);
    b->trace_code(memory_map::link_base, code);
    if (load_addr != memory_map::link_base)
        b->trace_code(load_addr, code);
    return b;
}

} // namespace vestrel::test
