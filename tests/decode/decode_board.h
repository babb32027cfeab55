// The decode step called by symbol in the board, with the static words set
// as the boot routine leaves them and the input ending at image_end.
#pragma once

#include "image_cache.h"
#include "inputs.h"
#include "loader_board.h"

#include <cstdint>
#include <vector>

namespace vestrel::test {

// lc 3, lp 0, pb 2 and a 1 MiB dictionary: what a stream here has unless it says otherwise.
inline constexpr LzmaSettings lzma_defaults{3, 0, 2, 1u << 20};

// Room in the test image for the largest input a test places.
inline constexpr std::uint32_t decode_input_room = 640u << 10;
// What the output region holds before a call, so untouched bytes show.
inline constexpr std::uint8_t output_fill = 0xA5;
inline constexpr std::uint32_t workspace_fill = 0x5EEDF00D;

struct DecodeCall {
    std::vector<std::uint8_t> data; // LZMA1 data (after the header)
    unsigned lc = lzma_defaults.lc, lp = lzma_defaults.lp, pb = lzma_defaults.pb;
    std::uint32_t kernel_size = 0;
    std::uint32_t dict_size = lzma_defaults.dict_size; // for the header in front of the data, which the step ignores
    // Bytes of output region that the call prepares and reads back; 0 for kernel_size (+16).
    std::uint32_t output_window = 0;
};

struct DecodeResult {
    bool returned = false; // came back to its caller
    bool ok = false;       // and reported success
    board::RunResult run;
    std::vector<std::uint8_t> output; // the output window after the call
};

class DecodeBoard {
public:
    explicit DecodeBoard(board::CpuModel cpu = board::CpuModel::mips74kf);

    // Places the call's input and static words; returns the input's start.
    std::uint32_t place(const DecodeCall& call);
    DecodeResult run(std::uint64_t budget = 400'000'000);
    DecodeResult decode(const DecodeCall& call) { place(call); return run(); }

    board::Board& board() { return *board_; }
    const LinkedImage& image() const { return image_; }
    const ImageLayout& layout() const { return layout_; }
    std::uint32_t input_begin() const { return input_begin_; }
    std::uint32_t input_end() const { return layout_.image_end; }
    std::uint32_t workspace_end(unsigned lc_plus_lp) const
    {
        return layout_.stack_top + memory_map::workspace_bytes(lc_plus_lp);
    }

private:
    const LinkedImage& image_;
    ImageLayout layout_;
    std::unique_ptr<board::Board> board_;
    std::uint32_t input_begin_ = 0;
    std::uint32_t window_ = 0;
};

// The test image: the loader around a payload with room for any test input.
const LinkedImage& decode_image();

} // namespace vestrel::test
