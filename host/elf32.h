// Big-endian ELF32 files on <elf.h>'s records: each record stored and loaded
// field by field, the symbols of a linked file, and the first loadable
// segment of an executable.
#pragma once

#include <elf.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vestrel::elf32 {

// e_ident's first bytes: magic, 32-bit, big-endian, current version.
void store_ident(Elf32_Ehdr& h);

void store(std::uint8_t* p, const Elf32_Ehdr& h);
void store(std::uint8_t* p, const Elf32_Phdr& h);
void store(std::uint8_t* p, const Elf32_Shdr& h);
void store(std::uint8_t* p, const Elf32_Sym& s);

Elf32_Ehdr load_ehdr(const std::uint8_t* p);
Elf32_Phdr load_phdr(const std::uint8_t* p);
Elf32_Shdr load_shdr(const std::uint8_t* p);
Elf32_Sym load_sym(const std::uint8_t* p);

// Starts with the ELF magic (of any class or byte order).
bool has_magic(const std::vector<std::uint8_t>& file);

struct Symbol {
    std::uint32_t value = 0;
    std::uint32_t size = 0;
};

// Every named symbol of the first symbol table. Throws std::runtime_error on
// a file that is not a big-endian ELF32 with a symbol table.
std::map<std::string, Symbol> read_symbols(const std::vector<std::uint8_t>& file);

struct Segment {
    std::uint32_t vaddr = 0;
    std::vector<std::uint8_t> bytes; // p_filesz bytes from p_offset
};

// The first PT_LOAD segment of a big-endian 32-bit MIPS ELF file. Throws
// cli::InputError saying what is wrong with the file.
Segment read_load_segment(const std::vector<std::uint8_t>& file);

} // namespace vestrel::elf32

namespace vestrel {
using ElfSymbol = elf32::Symbol;
} // namespace vestrel
