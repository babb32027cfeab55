/*
 * Builds a big-endian MIPS ELF executable around a raw image, entirely in memory. make_container
 * first runs check_container_image, then derives its file offsets from the image size S and fills
 * a zeroed buffer with the headers, the image, the symbols, both string tables and the section
 * headers. The constants between the two functions fix the shape of what follows the image, so
 * names, counts and offsets have to change together; the static_asserts hold the totals to their
 * expected values.
 */
#include "container.h"

#include "cli.h"
#include "elf32.h"
#include "image_layout.h"
#include "text.h"

#include <algorithm>

namespace vestrel {

namespace mm = memory_map;
using cli::InputError;

void check_container_image(std::uint64_t size)
{
    // Zero needs its own test: it is under the limit and 0 % 4 is 0, so both tests below would
    // accept it.
    if (size == 0)
        throw InputError("empty image");
    if (size > mm::kernel_room)
        throw InputError("image of " + byte_count(size) + " is over the limit of " + kernel_room_text());
    // The symbol table directly follows the image and is declared 4-byte aligned. An image of 6
    // bytes would put it at 0x1006.
    if (size % 4 != 0)
        throw InputError("image of " + byte_count(size) + " is not a multiple of 4 bytes long");
}

namespace {

// Container layout, from the file's start: headers, the image at 0x1000,
// then the symbol and string tables and the section headers.
constexpr std::uint32_t image_offset = 0x1000;
constexpr char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr std::uint32_t strtab_size = sizeof strtab; // the final NUL included
constexpr std::uint32_t shstrtab_size = sizeof shstrtab;
constexpr std::uint32_t symbol_count = 6, section_count = 5;
constexpr std::uint32_t symtab_size = symbol_count * sizeof(Elf32_Sym);
static_assert(strtab_size == 81 && shstrtab_size == 33);
constexpr std::uint32_t tables_size = symtab_size + strtab_size + shstrtab_size; // 210
// 210 % 4 is 2, so the gap is 4 - 2 = 2. The outer % 4 turns a gap of 4 into 0 when the tables
// already end on a boundary.
constexpr std::uint32_t shdr_gap = (4 - tables_size % 4) % 4;                    // the two zero bytes
static_assert(shdr_gap == 2);
constexpr std::uint32_t trailer_size = tables_size + shdr_gap + section_count * sizeof(Elf32_Shdr); // 412
static_assert(trailer_size == 412);

// Section indexes, and where names start in the string tables.
enum : std::uint16_t { text_index = 1, symtab_index, strtab_index, shstrtab_index };
// Byte offsets into strtab, counted by hand: "startup" and its NUL fill bytes 1 to 8, so the next
// name starts at 9, and its 23 characters and NUL lead to 33. Renaming a symbol shifts the names
// after it.
enum : std::uint32_t { startup_name = 1, size_name = 9, start_name = 33, end_name = 58 };
enum : std::uint32_t { symtab_name = 1, strtab_name = 9, shstrtab_name = 17, text_name = 27 };

} // namespace

std::vector<std::uint8_t> make_container(const std::vector<std::uint8_t>& raw)
{
    check_container_image(raw.size());
    const auto S = static_cast<std::uint32_t>(raw.size());
    const std::uint32_t load = mm::kernel_load_addr;
    const std::uint32_t symtab_off = image_offset + S;
    const std::uint32_t strtab_off = symtab_off + symtab_size;
    const std::uint32_t shstrtab_off = strtab_off + strtab_size;
    // With S = 4 the symbols start at 4100, the string tables at 4196 and 4277, and the section
    // headers at 4277 + 33 + 2 = 4312. Five headers of 40 bytes then end the file at 4512.
    const std::uint32_t shoff = shstrtab_off + shstrtab_size + shdr_gap;

    std::vector<std::uint8_t> out(image_offset + S + trailer_size, 0);

    Elf32_Ehdr eh{};
    elf32::store_ident(eh);
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_MIPS;
    eh.e_version = EV_CURRENT;
    eh.e_entry = load;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_shoff = shoff;
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = section_count;
    eh.e_shstrndx = shstrtab_index;
    elf32::store(&out[0], eh);

    // The offset is congruent with the load address modulo p_align; no
    // zero-filled memory.
    const Elf32_Phdr ph{PT_LOAD, image_offset, load, load, S, S, PF_R | PF_X, 0x1000};
    elf32::store(&out[sizeof(Elf32_Ehdr)], ph);

    std::copy(raw.begin(), raw.end(), out.begin() + image_offset);

    // ELF wants an empty entry first and local symbols before global ones. The size symbol is
    // absolute because its value is a byte count, not an address; the end symbol points one past
    // the image's last byte.
    const Elf32_Sym symbols[symbol_count] = {
        {},
        {0, load, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), 0, text_index},
        {startup_name, load, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, text_index},
        {size_name, S, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, SHN_ABS},
        {start_name, load, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, text_index},
        {end_name, load + S, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, text_index},
    };
    for (std::uint32_t i = 0; i < symbol_count; ++i)
        elf32::store(&out[symtab_off + i * sizeof(Elf32_Sym)], symbols[i]);
    std::copy(strtab, strtab + strtab_size, out.begin() + strtab_off);
    std::copy(shstrtab, shstrtab + shstrtab_size, out.begin() + shstrtab_off);

    // .symtab: its strings in .strtab, the first global symbol at index 2.
    const Elf32_Shdr sections[section_count] = {
        {},
        {text_name, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load, image_offset, S, 0, 0, 1, 0},
        {symtab_name, SHT_SYMTAB, 0, 0, symtab_off, symtab_size, strtab_index, 2, 4, sizeof(Elf32_Sym)},
        {strtab_name, SHT_STRTAB, 0, 0, strtab_off, strtab_size, 0, 0, 1, 0},
        {shstrtab_name, SHT_STRTAB, 0, 0, shstrtab_off, shstrtab_size, 0, 0, 1, 0},
    };
    for (std::uint32_t i = 0; i < section_count; ++i)
        elf32::store(&out[shoff + i * sizeof(Elf32_Shdr)], sections[i]);
    return out;
}

} // namespace vestrel
