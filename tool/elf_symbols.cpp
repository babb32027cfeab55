/*
 * Reads the first symbol table of an ELF file held in memory into a map from name to value and
 * size. Section headers lead to the table and, through its link field, to its strings; each range
 * is checked with need() before it is read.
 */
#include "elf_symbols.h"

#include "byte_order.h"

#include <stdexcept>

namespace vestrel {

std::map<std::string, ElfSymbol> read_elf_symbols(const std::vector<std::uint8_t>& elf)
{
    auto need = [&](std::size_t off, std::size_t len) {
        // The offset is tested first so that the subtraction cannot wrap. Adding off and len
        // instead could overflow.
        if (off > elf.size() || len > elf.size() - off)
            throw std::runtime_error("ELF file truncated");
    };
    need(0, 52);
    if (elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F' || elf[4] != 1 || elf[5] != 2)
        throw std::runtime_error("not a big-endian ELF32 file");
    const std::uint32_t shoff = load_be32(&elf[32]);
    const std::uint16_t shentsize = load_be16(&elf[46]);
    const std::uint16_t shnum = load_be16(&elf[48]);
    if (shentsize != 40)
        throw std::runtime_error("unexpected ELF section header size");
    need(shoff, std::size_t{shnum} * 40);

    std::map<std::string, ElfSymbol> symbols;
    for (unsigned i = 0; i < shnum; ++i) {
        const std::uint8_t* sh = &elf[shoff + i * 40];
        if (load_be32(sh + 4) != 2) // SHT_SYMTAB
            continue;
        const std::uint32_t off = load_be32(sh + 16), size = load_be32(sh + 20), link = load_be32(sh + 24);
        if (link >= shnum)
            throw std::runtime_error("bad ELF string table index");
        const std::uint8_t* strsh = &elf[shoff + link * 40];
        const std::uint32_t stroff = load_be32(strsh + 16), strsize = load_be32(strsh + 20);
        need(off, size);
        need(stroff, strsize);
        // Starts at 16 to skip the empty first symbol and ignores a partial last entry: a size of
        // 40 yields only the entry at 16.
        for (std::uint32_t s = 16; s + 16 <= size; s += 16) {
            const std::uint8_t* sym = &elf[off + s];
            const std::uint32_t name = load_be32(sym);
            if (name == 0 || name >= strsize)
                continue;
            std::string n;
            // Stops at the table's end too, in case the last name has no NUL.
            for (std::uint32_t c = stroff + name; c < stroff + strsize && elf[c] != 0; ++c)
                n.push_back(static_cast<char>(elf[c]));
            // If a name occurs twice, the later entry replaces the earlier.
            symbols[n] = ElfSymbol{load_be32(sym + 4), load_be32(sym + 8)};
        }
        return symbols;
    }
    throw std::runtime_error("ELF file has no symbol table");
}

} // namespace vestrel
