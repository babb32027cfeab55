// Whole boots on the board: the loader from the monitor's jump to the
// kernel's entry, with its code traced.
#pragma once

#include "image_cache.h"
#include "inputs.h"
#include "loader_board.h"

#include <memory>
#include <string>

namespace vestrel::test {

inline constexpr std::uint64_t boot_budget = 2'000'000'000;

// CPU models every boot-level test runs on: the 74Kf and a release-1 core.
inline const board::CpuModel boot_models[] = {board::CpuModel::mips74kf, board::CpuModel::mips4kc};

// The loader built for a 64 MiB board.
LoaderObjects ram64_loader_objects();

struct Boot {
    std::unique_ptr<board::Board> board;
    board::RunResult result;
    std::string describe() const; // how it ended and the console so far
};
// Boots from the monitor's load address and stops at the kernel's entry.
Boot boot(const LinkedImage& image, const board::BootMonitor& monitor = {}, board::BoardConfig config = {});

// Cache ops of the relocation pass over the image at the link base.
std::size_t expected_relocation_ops(const LinkedImage& image);
// Cache ops after the relocation's sync: the kernel's loop.
std::vector<board::CacheOp> kernel_ops(const board::Board& board);

std::string hex8(std::uint32_t v);

} // namespace vestrel::test
