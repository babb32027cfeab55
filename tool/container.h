// The last step of an image build: the ELF container around a raw image, for
// boot monitors and emulators that load ELF files.
#pragma once

#include <cstdint>
#include <vector>

namespace vestrel {

// 1 .. 24,772,608 bytes and a multiple of 4; throws cli::InputError.
void check_container_image(std::uint64_t size);

// The raw image as one loadable segment at 0x80060000, one .text section and
// six symbols, big-endian, 0x1000 + S + 412 bytes.
std::vector<std::uint8_t> make_container(const std::vector<std::uint8_t>& raw);

} // namespace vestrel
