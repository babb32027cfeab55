#include "elf32.h"

#include "byte_order.h"
#include "cli.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vestrel::elf32 {

namespace {

// Fields in the order the record holds them, each at its own width.
class Out {
public:
    explicit Out(std::uint8_t* p) : p_(p) {}
    Out& u8(std::uint8_t v) { return *p_++ = v, *this; }
    Out& u16(std::uint16_t v) { return store_be16(p_, v), p_ += 2, *this; }
    Out& u32(std::uint32_t v) { return store_be32(p_, v), p_ += 4, *this; }

private:
    std::uint8_t* p_;
};

class In {
public:
    explicit In(const std::uint8_t* p) : p_(p) {}
    template <typename T>
    In& u8(T& v) { return v = *p_++, *this; }
    template <typename T>
    In& u16(T& v) { return v = load_be16(p_), p_ += 2, *this; }
    template <typename T>
    In& u32(T& v) { return v = load_be32(p_), p_ += 4, *this; }

private:
    const std::uint8_t* p_;
};

static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32 && sizeof(Elf32_Shdr) == 40 &&
              sizeof(Elf32_Sym) == 16);

} // namespace

void store_ident(Elf32_Ehdr& h)
{
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS32;
    h.e_ident[EI_DATA] = ELFDATA2MSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
}

void store(std::uint8_t* p, const Elf32_Ehdr& h)
{
    std::copy(h.e_ident, h.e_ident + EI_NIDENT, p);
    Out(p + EI_NIDENT)
        .u16(h.e_type).u16(h.e_machine).u32(h.e_version).u32(h.e_entry).u32(h.e_phoff).u32(h.e_shoff)
        .u32(h.e_flags).u16(h.e_ehsize).u16(h.e_phentsize).u16(h.e_phnum).u16(h.e_shentsize).u16(h.e_shnum)
        .u16(h.e_shstrndx);
}

void store(std::uint8_t* p, const Elf32_Phdr& h)
{
    Out(p).u32(h.p_type).u32(h.p_offset).u32(h.p_vaddr).u32(h.p_paddr).u32(h.p_filesz).u32(h.p_memsz)
        .u32(h.p_flags).u32(h.p_align);
}

void store(std::uint8_t* p, const Elf32_Shdr& h)
{
    Out(p).u32(h.sh_name).u32(h.sh_type).u32(h.sh_flags).u32(h.sh_addr).u32(h.sh_offset).u32(h.sh_size)
        .u32(h.sh_link).u32(h.sh_info).u32(h.sh_addralign).u32(h.sh_entsize);
}

void store(std::uint8_t* p, const Elf32_Sym& s)
{
    Out(p).u32(s.st_name).u32(s.st_value).u32(s.st_size).u8(s.st_info).u8(s.st_other).u16(s.st_shndx);
}

Elf32_Ehdr load_ehdr(const std::uint8_t* p)
{
    Elf32_Ehdr h{};
    std::copy(p, p + EI_NIDENT, h.e_ident);
    In(p + EI_NIDENT)
        .u16(h.e_type).u16(h.e_machine).u32(h.e_version).u32(h.e_entry).u32(h.e_phoff).u32(h.e_shoff)
        .u32(h.e_flags).u16(h.e_ehsize).u16(h.e_phentsize).u16(h.e_phnum).u16(h.e_shentsize).u16(h.e_shnum)
        .u16(h.e_shstrndx);
    return h;
}

Elf32_Phdr load_phdr(const std::uint8_t* p)
{
    Elf32_Phdr h{};
    In(p).u32(h.p_type).u32(h.p_offset).u32(h.p_vaddr).u32(h.p_paddr).u32(h.p_filesz).u32(h.p_memsz)
        .u32(h.p_flags).u32(h.p_align);
    return h;
}

Elf32_Shdr load_shdr(const std::uint8_t* p)
{
    Elf32_Shdr h{};
    In(p).u32(h.sh_name).u32(h.sh_type).u32(h.sh_flags).u32(h.sh_addr).u32(h.sh_offset).u32(h.sh_size)
        .u32(h.sh_link).u32(h.sh_info).u32(h.sh_addralign).u32(h.sh_entsize);
    return h;
}

Elf32_Sym load_sym(const std::uint8_t* p)
{
    Elf32_Sym s{};
    In(p).u32(s.st_name).u32(s.st_value).u32(s.st_size).u8(s.st_info).u8(s.st_other).u16(s.st_shndx);
    return s;
}

bool has_magic(const std::vector<std::uint8_t>& file)
{
    return file.size() >= SELFMAG && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0;
}

namespace {

bool big_endian_32(const std::vector<std::uint8_t>& file)
{
    return file[EI_CLASS] == ELFCLASS32 && file[EI_DATA] == ELFDATA2MSB;
}

} // namespace

std::map<std::string, Symbol> read_symbols(const std::vector<std::uint8_t>& file)
{
    auto need = [&](std::size_t off, std::size_t len) {
        if (off > file.size() || len > file.size() - off)
            throw std::runtime_error("ELF file truncated");
    };
    need(0, sizeof(Elf32_Ehdr));
    if (!has_magic(file) || !big_endian_32(file))
        throw std::runtime_error("not a big-endian ELF32 file");
    const Elf32_Ehdr eh = load_ehdr(file.data());
    if (eh.e_shentsize != sizeof(Elf32_Shdr))
        throw std::runtime_error("unexpected ELF section header size");
    need(eh.e_shoff, std::size_t{eh.e_shnum} * sizeof(Elf32_Shdr));
    auto section = [&](unsigned i) { return load_shdr(&file[eh.e_shoff + i * sizeof(Elf32_Shdr)]); };

    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Elf32_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_SYMTAB)
            continue;
        if (symtab.sh_link >= eh.e_shnum)
            throw std::runtime_error("bad ELF string table index");
        const Elf32_Shdr strtab = section(symtab.sh_link);
        need(symtab.sh_offset, symtab.sh_size);
        need(strtab.sh_offset, strtab.sh_size);
        std::map<std::string, Symbol> symbols;
        // Entry 0 is the undefined symbol.
        for (std::uint32_t s = sizeof(Elf32_Sym); s + sizeof(Elf32_Sym) <= symtab.sh_size; s += sizeof(Elf32_Sym)) {
            const Elf32_Sym sym = load_sym(&file[symtab.sh_offset + s]);
            if (sym.st_name == 0 || sym.st_name >= strtab.sh_size)
                continue;
            std::string name;
            const std::uint32_t end = strtab.sh_offset + strtab.sh_size;
            for (std::uint32_t c = strtab.sh_offset + sym.st_name; c < end && file[c]; ++c)
                name.push_back(static_cast<char>(file[c]));
            symbols[name] = Symbol{sym.st_value, sym.st_size};
        }
        return symbols;
    }
    throw std::runtime_error("ELF file has no symbol table");
}

Segment read_load_segment(const std::vector<std::uint8_t>& file)
{
    if (file.size() < sizeof(Elf32_Ehdr))
        throw cli::InputError("truncated ELF file: " + std::to_string(file.size()) + " bytes, less than the " +
                              std::to_string(sizeof(Elf32_Ehdr)) + "-byte ELF header");
    const Elf32_Ehdr eh = load_ehdr(file.data());
    if (!big_endian_32(file) || eh.e_machine != EM_MIPS)
        throw cli::InputError("not a big-endian 32-bit MIPS ELF file");
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const std::size_t at = eh.e_phoff + i * std::size_t{sizeof(Elf32_Phdr)};
        if (at + sizeof(Elf32_Phdr) > file.size())
            break;
        const Elf32_Phdr ph = load_phdr(&file[at]);
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_offset > file.size() || ph.p_filesz > file.size() - ph.p_offset)
            throw cli::InputError("loadable segment runs past the end of the file");
        return {ph.p_vaddr, std::vector<std::uint8_t>(file.begin() + ph.p_offset,
                                                      file.begin() + ph.p_offset + ph.p_filesz)};
    }
    throw cli::InputError("ELF file has no loadable segment");
}

} // namespace vestrel::elf32
