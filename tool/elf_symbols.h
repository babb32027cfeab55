// Symbols of a linked big-endian ELF32 file, read by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vestrel {

struct ElfSymbol {
    std::uint32_t value = 0;
    std::uint32_t size = 0;
};

// Throws std::runtime_error on a file that is not a big-endian ELF32 with a symbol table.
std::map<std::string, ElfSymbol> read_elf_symbols(const std::vector<std::uint8_t>& elf);

} // namespace vestrel
