/*
 * Runs the loader's decode step on an emulated board, one call at a time. The constructor loads
 * the linked image, place() lays out input, static words, output fill and stale workspace, and
 * run() calls the step and reads back the window that place() chose. So place() must come first;
 * between the two, tests can start recording accesses.
 */
#include "decode_board.h"

#include "memory_map.h"
#include "o32_call.h"
#include "reference_codecs.h"

#include <stdexcept>

namespace vestrel::test {

namespace mm = memory_map;

const LinkedImage& decode_image()
{
    return linked_image(random_bytes(lzma_header_size + decode_input_room, 7));
}

// image_ is declared before layout_ and board_, which are both initialised from it.
DecodeBoard::DecodeBoard(board::CpuModel cpu)
    : image_(decode_image()), layout_(image_.layout()), board_(make_board(image_, mm::link_base, {cpu}))
{
    board_->write(mm::link_base, image_.raw);
}

std::uint32_t DecodeBoard::place(const DecodeCall& call)
{
    // The header counts too, since it is written just below the input and must not reach under
    // payload_start.
    if (call.data.size() + lzma_header_size > layout_.image_end - layout_.payload_start)
        throw std::invalid_argument("decode input larger than the test image's payload");
    auto& b = *board_;
    const auto len = static_cast<std::uint32_t>(call.data.size());
    input_begin_ = layout_.image_end - len;
    b.write(input_begin_, call.data);
    // The header in front, as the payload has it: the step never looks at it.
    b.write(input_begin_ - lzma_header_size,
            lzma_header({call.lc, call.lp, call.pb, call.dict_size}, call.kernel_size));

    StaticWords words;
    words.payload_remaining = len;
    words.payload_cursor = input_begin_;
    words.lc = call.lc;
    words.lp = call.lp;
    words.pb = call.pb;
    words.kernel_size = call.kernel_size;
    write_static_words(b, image_, words);

    // A limit of 1000 gives 1016 bytes, the last 16 showing any overrun. 0xFFFFFFFF would wrap to
    // 15, so such a call sets output_window.
    window_ = call.output_window ? call.output_window : call.kernel_size + 16;
    b.fill(mm::kernel_load_addr, window_, output_fill);
    // Stale counters, and the word after the workspace, must not matter.
    const std::uint32_t ws_words = mm::workspace_counters(call.lc + call.lp) + 1;
    std::vector<std::uint8_t> stale(4 * ws_words);
    // Big-endian: 0x5EEDF00D is stored as 5E ED F0 0D.
    for (std::uint32_t i = 0; i < ws_words; ++i)
        for (int k = 0; k < 4; ++k)
            stale[4 * i + k] = static_cast<std::uint8_t>(workspace_fill >> (24 - 8 * k));
    b.write(layout_.stack_top, stale);
    return input_begin_;
}

DecodeResult DecodeBoard::run(std::uint64_t budget)
{
    DecodeResult r;
    // The stack starts 16 bytes under the workspace and grows away from it.
    const auto call = o32_call(*board_, image_.symbol("decode_step"), {}, layout_.stack_top - 16, budget);
    r.run = call.run;
    r.returned = call.run.reason == board::StopReason::returned;
    r.ok = r.returned && call.value == 1;
    if (r.returned && call.value > 1)
        r.returned = false; // a bool is 0 or 1
    r.output = board_->read(mm::kernel_load_addr, window_);
    return r;
}

} // namespace vestrel::test
