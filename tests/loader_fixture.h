// Shared test support: loader images linked around test payloads, and boards
// set up to boot them with the loader's code traced.
#pragma once

#include "board.h"
#include "image_link.h"
#include "memory_map.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vestrel::test {

// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed);

// Links (and caches) the loader around a payload.
const LinkedImage& linked_image(const std::vector<std::uint8_t>& payload);

struct ImageInfo {
    std::uint32_t payload_start, image_end, stack_top;
};
ImageInfo image_info(const LinkedImage& image);

// A board whose loader code (at the load address and at the link base) is
// traced for cache ops, syncs and halt loops.
std::unique_ptr<board::Board> make_board(const LinkedImage& image, std::uint32_t load_addr,
                                         board::BoardConfig config = {});

// CPU models every boot-level test runs on: the 74Kf and a release-1 core.
inline const board::CpuModel boot_models[] = {board::CpuModel::mips74kf, board::CpuModel::mips4kc};

} // namespace vestrel::test
