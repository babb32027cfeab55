// Whole-boot support: kernels, payloads made by the image tool's compressor,
// and boots that stop at the kernel's entry.
#pragma once

#include "byte_order.h"
#include "loader_fixture.h"
#include "lzma_codec.h"

#include <memory>
#include <string>

namespace vestrel::test {

inline constexpr std::uint64_t boot_budget = 2'000'000'000;

std::vector<std::uint8_t> random_kernel(std::size_t size, std::uint32_t seed);
std::vector<std::uint8_t> make_payload(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings = {});
// The .lzma form that records no size and ends in an end marker (xz's encoder).
std::vector<std::uint8_t> make_payload_with_end_marker(const std::vector<std::uint8_t>& kernel);
const LinkedImage& image_for(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings = {});

// The loader built for a 64 MiB board.
LoaderObjects ram64_loader_objects();
const LinkedImage& linked_image(const std::vector<std::uint8_t>& payload, const LoaderObjects& objects);

// The demo kernel that the build makes.
std::vector<std::uint8_t> demo_kernel();

struct Boot {
    std::unique_ptr<board::Board> board;
    board::RunResult result;
    std::string describe() const; // how it ended and the console so far
};
// Boots from the kernel load address and stops at the kernel's entry.
Boot boot(const LinkedImage& image, const board::BootMonitor& monitor = {}, board::BoardConfig config = {});

// Cache ops of the relocation pass over the image at the link base.
std::size_t expected_relocation_ops(const LinkedImage& image);
// Cache ops after the relocation's sync: the kernel's loop.
std::vector<board::CacheOp> kernel_ops(const board::Board& board);

std::string hex8(std::uint32_t v);

} // namespace vestrel::test
