// The ELF32 readers: what they take from a container the tool writes, and
// how they refuse files that are damaged or of another kind.
#include "byte_order.h"
#include "cli.h"
#include "container.h"
#include "elf32.h"
#include "memory_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace vestrel {
namespace {

std::vector<std::uint8_t> container(std::size_t image_size)
{
    std::vector<std::uint8_t> raw(image_size);
    std::iota(raw.begin(), raw.end(), std::uint8_t{1});
    return make_container(raw);
}

TEST(Elf32, ReadsBackTheSegmentAndSymbolsOfAContainer)
{
    const std::vector<std::uint8_t> file = container(64);
    const elf32::Segment segment = elf32::read_load_segment(file);
    EXPECT_EQ(segment.vaddr, memory_map::kernel_load_addr);
    EXPECT_EQ(segment.bytes, std::vector<std::uint8_t>(file.begin() + 0x1000, file.begin() + 0x1000 + 64));

    const auto symbols = elf32::read_symbols(file);
    const std::map<std::string, std::uint32_t> expected = {
        {"startup", memory_map::kernel_load_addr},
        {"_binary_loader_bin_size", 64},
        {"_binary_loader_bin_start", memory_map::kernel_load_addr},
        {"_binary_loader_bin_end", memory_map::kernel_load_addr + 64},
    };
    ASSERT_EQ(symbols.size(), expected.size()); // the unnamed section symbol is left out
    for (const auto& [name, value] : expected)
        EXPECT_EQ(symbols.at(name).value, value) << name;
}

// Field offsets in the container: e_phoff's table starts at 52, the section
// headers at e_shoff, .symtab is section 2.
using Damage = std::function<void(std::vector<std::uint8_t>&)>;

void set32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) { store_be32(&f[at], v); }
std::size_t section_header(const std::vector<std::uint8_t>& f, unsigned i) { return load_be32(&f[32]) + 40 * i; }

TEST(Elf32, TheSegmentReaderRefusesWhatItCannotLoad)
{
    const struct {
        const char* name;
        Damage damage;
        const char* message;
    } rows[] = {
        {"shorter than a header", [](auto& f) { f.resize(51); },
         "truncated ELF file: 51 bytes, less than the 52-byte ELF header"},
        {"64-bit class", [](auto& f) { f[EI_CLASS] = ELFCLASS64; }, "not a big-endian 32-bit MIPS ELF file"},
        {"little-endian", [](auto& f) { f[EI_DATA] = ELFDATA2LSB; }, "not a big-endian 32-bit MIPS ELF file"},
        {"another machine", [](auto& f) { store_be16(&f[18], EM_ARM); }, "not a big-endian 32-bit MIPS ELF file"},
        {"segment past the end", [](auto& f) { set32(f, 52 + 16, static_cast<std::uint32_t>(f.size())); },
         "loadable segment runs past the end of the file"},
        {"offset past the end", [](auto& f) { set32(f, 52 + 4, static_cast<std::uint32_t>(f.size()) + 1); },
         "loadable segment runs past the end of the file"},
        {"not PT_LOAD", [](auto& f) { set32(f, 52, PT_NOTE); }, "ELF file has no loadable segment"},
        {"table past the end", [](auto& f) { set32(f, 28, static_cast<std::uint32_t>(f.size()) - 16); },
         "ELF file has no loadable segment"},
    };
    for (const auto& r : rows) {
        std::vector<std::uint8_t> file = container(64);
        r.damage(file);
        try {
            elf32::read_load_segment(file);
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const cli::InputError& e) {
            EXPECT_STREQ(e.what(), r.message) << r.name;
        }
    }
}

TEST(Elf32, TheSymbolReaderRefusesWhatItCannotRead)
{
    const struct {
        const char* name;
        Damage damage;
        const char* message;
    } rows[] = {
        {"shorter than a header", [](auto& f) { f.resize(40); }, "ELF file truncated"},
        {"little-endian", [](auto& f) { f[EI_DATA] = ELFDATA2LSB; }, "not a big-endian ELF32 file"},
        {"not ELF", [](auto& f) { f[1] = 'X'; }, "not a big-endian ELF32 file"},
        {"section header size", [](auto& f) { store_be16(&f[46], 64); }, "unexpected ELF section header size"},
        {"section headers past the end", [](auto& f) { f.resize(f.size() - 1); }, "ELF file truncated"},
        {"string table index", [](auto& f) { set32(f, section_header(f, 2) + 24, 5); }, "bad ELF string table index"},
        {"symbols past the end", [](auto& f) { set32(f, section_header(f, 2) + 20, 0x10000); }, "ELF file truncated"},
        {"no symbol table", [](auto& f) { set32(f, section_header(f, 2) + 4, SHT_PROGBITS); },
         "ELF file has no symbol table"},
    };
    for (const auto& r : rows) {
        std::vector<std::uint8_t> file = container(64);
        r.damage(file);
        try {
            elf32::read_symbols(file);
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.message) << r.name;
        }
    }
}

// Names that run to the end of the string table stop there, and names that
// start past it are skipped, rather than read beyond the table.
TEST(Elf32, SymbolNamesStayInsideTheStringTable)
{
    std::vector<std::uint8_t> file = container(64);
    const std::size_t strtab = section_header(file, 3);
    const std::uint32_t strtab_size = load_be32(&file[strtab + 20]);
    // The table's final NUL now lies outside it, and is no longer a NUL: the
    // last name ends at the table's end.
    set32(file, strtab + 20, strtab_size - 1);
    file[load_be32(&file[strtab + 16]) + strtab_size - 1] = 'X';
    // Point startup's name past the table.
    const std::size_t symtab = load_be32(&file[section_header(file, 2) + 16]);
    set32(file, symtab + 2 * sizeof(Elf32_Sym), strtab_size);

    const auto symbols = elf32::read_symbols(file);
    EXPECT_EQ(symbols.count("startup"), 0u);
    EXPECT_EQ(symbols.count("_binary_loader_bin_end"), 1u);
    EXPECT_EQ(symbols.size(), 3u);
}

} // namespace
} // namespace vestrel
