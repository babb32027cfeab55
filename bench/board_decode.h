// Runs a decoder routine of a linked loader on a fresh board, with the static
// words set as the boot routine leaves them after the header.
#pragma once

#include "board.h"
#include "image_link.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel::bench {

struct BoardRun {
    std::uint64_t instructions;
    std::uint32_t value; // the routine's result
};

// Throws std::runtime_error when the routine does not return or its output
// differs from `expected`.
BoardRun run_decoder_on_board(const LinkedImage& image, const std::string& routine,
                              const std::vector<std::uint8_t>& payload, const std::vector<std::uint8_t>& expected,
                              board::CpuModel cpu = board::CpuModel::mips74kf);

// Links the bare SDK decoder (bare_sdk_decode) into the loader as well.
LinkedImage link_with_bare_decoder(LoaderObjects objects, const std::vector<std::uint8_t>& payload);

} // namespace vestrel::bench
