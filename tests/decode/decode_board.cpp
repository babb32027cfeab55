#include "decode_board.h"

#include "memory_map.h"
#include "o32_call.h"
#include "reference_codecs.h"

#include <string>

namespace vestrel::test {

namespace mm = memory_map;

const LinkedImage& decode_image()
{
    static const LinkedImage image = [] {
        LoaderObjects objects = default_loader_objects();
        // The stand-in boot routine does not call the step yet.
        objects.extra_ld_args = {"-u", "decode_step"};
        return link_image(objects, random_bytes(13 + decode_input_room, 7));
    }();
    return image;
}

DecodeBoard::DecodeBoard(board::CpuModel cpu)
    : image_(decode_image()), info_(image_info(image_)), board_(make_board(image_, mm::link_base, {cpu}))
{
    board_->write(mm::link_base, image_.raw);
}

std::uint32_t DecodeBoard::place(const DecodeCall& call)
{
    if (call.data.size() + 13 > info_.image_end - info_.payload_start)
        throw std::invalid_argument("decode input larger than the test image's payload");
    auto& b = *board_;
    const auto len = static_cast<std::uint32_t>(call.data.size());
    input_begin_ = info_.image_end - len;
    b.write(input_begin_, call.data);
    // The header in front, as the payload has it: the step never looks at it.
    b.write(input_begin_ - 13, lzma_header({call.lc, call.lp, call.pb, call.dict_size}, call.kernel_size));

    b.write32(image_.symbol("payload_remaining"), len);
    b.write32(image_.symbol("payload_cursor"), input_begin_);
    const std::uint32_t props = image_.symbol("decoder_props");
    b.write32(props, call.lc);
    b.write32(props + 4, call.lp);
    b.write32(props + 8, call.pb);
    b.write32(props + 12, 0);
    b.write32(image_.symbol("kernel_size"), call.kernel_size);
    b.write32(image_.symbol("kernel_load_addr"), mm::kernel_load_addr);

    window_ = call.output_window ? call.output_window : call.kernel_size + 16;
    b.fill(mm::kernel_load_addr, window_, output_fill);
    // Stale counters, and the word after the workspace, must not matter.
    const std::uint32_t ws_words = mm::workspace_counters(call.lc + call.lp) + 1;
    std::vector<std::uint8_t> stale(4 * ws_words);
    for (std::uint32_t i = 0; i < ws_words; ++i)
        for (int k = 0; k < 4; ++k)
            stale[4 * i + k] = static_cast<std::uint8_t>(workspace_fill >> (24 - 8 * k));
    b.write(info_.stack_top, stale);
    return input_begin_;
}

DecodeResult DecodeBoard::run(std::uint64_t budget)
{
    DecodeResult r;
    const auto call = o32_call(*board_, image_.symbol("decode_step"), {}, info_.stack_top - 16, budget);
    r.run = call.run;
    r.returned = call.run.reason == board::StopReason::returned;
    r.ok = r.returned && call.value == 1;
    if (r.returned && call.value > 1)
        r.returned = false; // a bool is 0 or 1
    r.output = board_->read(mm::kernel_load_addr, window_);
    return r;
}

std::vector<std::uint8_t> text_like(std::size_t n, std::uint32_t seed)
{
    static const char* const words[] = {"static ", "int ", "return ", "void ", "struct ", "const ", "uint32_t ",
                                        "if (", ") {\n", "}\n", "for (", "; ", "->", "0x", "kernel", "_init",
                                        "\t", "    ", "* ", "= ", "#define ", "NULL", "sizeof(", "mips"};
    const auto noise = random_bytes(n / 8 + 16, seed);
    std::vector<std::uint8_t> out;
    out.reserve(n + 32);
    std::uint32_t x = seed | 1, k = 0;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t pick = (x >> 16) % 32;
        if (pick < 24) {
            const std::string w = words[pick];
            out.insert(out.end(), w.begin(), w.end());
        } else if (pick < 28) {
            out.push_back(static_cast<std::uint8_t>('0' + (x >> 8) % 10));
        } else {
            out.push_back(noise[k++ % noise.size()]);
        }
    }
    out.resize(n);
    return out;
}

} // namespace vestrel::test
