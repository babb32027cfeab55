#include "loader_board.h"

#include "static_data.h"

#include <cstddef>

namespace vestrel::test {

namespace mm = memory_map;

namespace {

// The words in StaticWords' order, as members.
constexpr std::uint32_t StaticWords::*word_members[] = {
    &StaticWords::payload_remaining, &StaticWords::payload_cursor, &StaticWords::lc,
    &StaticWords::lp, &StaticWords::pb, &StaticWords::workspace,
    &StaticWords::kernel_size, &StaticWords::kernel_load_addr};

} // namespace

StaticWords static_word_addresses(const LinkedImage& image)
{
    const std::uint32_t props = image.symbol("decoder_props");
    StaticWords a;
    a.payload_remaining = image.symbol("payload_remaining");
    a.payload_cursor = image.symbol("payload_cursor");
    a.lc = props + offsetof(DecoderProps, lc);
    a.lp = props + offsetof(DecoderProps, lp);
    a.pb = props + offsetof(DecoderProps, pb);
    a.workspace = props + offsetof(DecoderProps, workspace);
    a.kernel_size = image.symbol("kernel_size");
    a.kernel_load_addr = image.symbol("kernel_load_addr");
    return a;
}

void write_static_words(board::Board& board, const LinkedImage& image, const StaticWords& words)
{
    const StaticWords at = static_word_addresses(image);
    for (auto member : word_members)
        board.write32(at.*member, words.*member);
}

StaticWords read_static_words(const board::Board& board, const LinkedImage& image)
{
    const StaticWords at = static_word_addresses(image);
    StaticWords words;
    for (auto member : word_members)
        words.*member = board.read32(at.*member);
    return words;
}

std::unique_ptr<board::Board> make_board(const LinkedImage& image, std::uint32_t load_addr, board::BoardConfig config)
{
    auto b = std::make_unique<board::Board>(config);
    const std::uint32_t code_end = image.symbol("payload_start") - mm::link_base;
    const std::vector<std::uint8_t> code(image.raw.begin(), image.raw.begin() + code_end);
    b->trace_code(mm::link_base, code);
    if (load_addr != mm::link_base)
        b->trace_code(load_addr, code);
    return b;
}

} // namespace vestrel::test
