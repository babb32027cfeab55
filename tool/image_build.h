// The image build as pure functions: the limits every image must keep, the
// ELF container around a raw image, and the summary of a build. Nothing here
// reads or writes files; a broken limit throws cli::InputError with one line
// naming the value and the limit.
#pragma once

#include "image_layout.h"
#include "lzma_codec.h"
#include "memory_map.h"
#include "text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel {

inline constexpr std::uint32_t min_dict_size = 1u << 12;
inline constexpr std::uint32_t max_dict_size = 1u << 27;

// lc, lp, pb and the dictionary size; lc + lp also against the RAM that the
// smallest possible image would leave for the workspace.
void check_settings(const LzmaSettings& settings, std::uint32_t ram_size = memory_map::ram_size);

// 1 .. 24,772,608 bytes: the kernel must end below the link base.
void check_kernel_size(std::uint64_t size);

// A payload file's size, before it is read: it must fit an image.
void check_payload_size(std::uint64_t size);

// The header's properties and size, a first stream byte of 0, and a complete stream of exactly that
// size inside the payload. Returns the header.
LzmaHeader check_payload(const std::vector<std::uint8_t>& payload);

// The ELF container: the raw image as one loadable segment at 0x80060000,
// one .text section and six symbols, big-endian, 0x1000 + S + 412 bytes.
// S must be 1 .. 24,772,608 and a multiple of 4.
std::vector<std::uint8_t> make_container(const std::vector<std::uint8_t>& raw);
void check_container_image(std::uint64_t size);

// The lines printed after a successful step; a part left at zero is omitted.
struct BuildSummary {
    std::uint64_t kernel_size = 0;
    std::uint64_t payload_size = 0;
    unsigned properties = 0;
    std::uint32_t dict_size = 0;
    ImageLayout layout{};      // image_end 0: no image
    std::uint64_t container_size = 0;
};
std::string format_summary(const BuildSummary& s, std::uint32_t ram_size = memory_map::ram_size);

} // namespace vestrel
