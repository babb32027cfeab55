// The ELF container: its bytes field by field for several image sizes, and
// two independent consumers (the cross readelf, and QEMU's ELF loader booting
// a real image).
#include "run_vestrel.h"

#include "byte_order.h"
#include "cli.h"
#include "container.h"
#include "image_cache.h"
#include "image_link.h"
#include "inputs.h"
#include "run_program.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace vestrel::test {
namespace {

// The readelf test and the five-megabyte test spell out addresses based on 0x80060000, so their
// numbers must follow if this changes.
constexpr std::uint32_t load = memory_map::kernel_load_addr;

// Reads up to the first zero byte, so the string at off must end inside f.
std::string str_at(const std::vector<std::uint8_t>& f, std::size_t off)
{
    return std::string(reinterpret_cast<const char*>(&f[off]));
}

// The parameter is the raw image's size in bytes.
class ContainerFields : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ContainerFields, MatchTheLayoutByteForByte)
{
    const std::uint32_t S = GetParam();
    const std::vector<std::uint8_t> raw = random_bytes(S, S);
    const std::vector<std::uint8_t> f = make_container(raw);

    // After the image come 96 bytes of symbols, 81 and 33 bytes of strings, 2 bytes of padding and
    // five 40-byte section headers: 412 in all.
    ASSERT_EQ(f.size(), 0x1000u + S + 412);
    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(f.data(), ident, 16));
    const std::uint32_t shoff = 0x1000 + S + 212;
    // ELF header: (offset, width, value).
    const std::uint32_t ehdr[][3] = {{16, 2, 2},     {18, 2, 8},     {20, 4, 1},     {24, 4, load},
                                     {28, 4, 52},    {32, 4, shoff}, {36, 4, 0},     {40, 2, 52},
                                     {42, 2, 32},    {44, 2, 1},     {46, 2, 40},    {48, 2, 5},
                                     {50, 2, 4}};
    // The width matters: offset 16 read as a word would take in the machine number beside it and
    // give 0x00020008 instead of 2.
    for (const auto& [off, width, value] : ehdr)
        EXPECT_EQ(width == 2 ? load_be16(&f[off]) : load_be32(&f[off]), value) << "ELF header offset " << off;
    // One loadable segment, readable and executable (5). File size and memory size are both S, so
    // the ELF loader has no zero-filled tail to add.
    const std::uint32_t phdr[] = {1, 0x1000, load, load, S, S, 5, 0x1000};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(load_be32(&f[52 + 4 * i]), phdr[i]) << "program header word " << i;
    // The ELF header (52 bytes) and one program header (32) end at 0x54; the rest up to the image
    // is padding.
    EXPECT_TRUE(std::all_of(f.begin() + 0x54, f.begin() + 0x1000, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), f.begin() + 0x1000));

    // Six 16-byte symbols make 96, and the 81 bytes of symbol names bring the section names to
    // 177.
    const std::uint32_t symtab = 0x1000 + S, strtab = symtab + 96, shstrtab = symtab + 177;
    const std::uint32_t syms[6][4] = {// name, value, info << 16 | other, shndx
                                      {0, 0, 0x00, 0},        {0, load, 0x03, 1},     {1, load, 0x10, 1},
                                      {9, S, 0x10, 0xFFF1},   {33, load, 0x10, 1},    {58, load + S, 0x10, 1}};
    // The third column is compared with the info byte alone: 0x03 is a local section symbol, 0x10
    // a global without a type. The byte after it must be 0. Section 0xFFF1 marks an absolute
    // value, which is how the size symbol carries S itself rather than an address.
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* s = &f[symtab + 16 * i];
        EXPECT_EQ(load_be32(s), syms[i][0]) << "symbol " << i;
        EXPECT_EQ(load_be32(s + 4), syms[i][1]) << "symbol " << i;
        EXPECT_EQ(load_be32(s + 8), 0u) << "symbol " << i;
        EXPECT_EQ(s[12], syms[i][2]) << "symbol " << i;
        EXPECT_EQ(s[13], 0) << "symbol " << i;
        EXPECT_EQ(load_be16(s + 14), syms[i][3]) << "symbol " << i;
    }
    const char strtab_bytes[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
    const char shstrtab_bytes[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
    // Both lengths count the zero that ends the literal. The name offsets in the symbol table come
    // from this layout: 1, 9, 33 and 58 are where the four names begin.
    EXPECT_EQ(0, std::memcmp(&f[strtab], strtab_bytes, 81));
    EXPECT_EQ(0, std::memcmp(&f[shstrtab], shstrtab_bytes, 33));
    EXPECT_EQ(str_at(f, strtab + 58), "_binary_loader_bin_end");
    EXPECT_EQ(str_at(f, shstrtab + 27), ".text");
    EXPECT_EQ(f[shstrtab + 33], 0) << "first of the two zero bytes";
    EXPECT_EQ(f[shstrtab + 34], 0) << "second of the two zero bytes";
    // The tables before the headers take 96 + 81 + 33 = 210 bytes, so the two zero bytes bring the
    // headers to a multiple of 4. That works because each S here is one too.
    EXPECT_EQ(shoff % 4, 0u);

    // In the symbol table's row, link 3 is the section with its names, and info 2 is the index of
    // the first global symbol, after the null entry and the section symbol. The last row is
    // section 4, the one the ELF header names as holding the section names.
    const std::uint32_t shdrs[5][10] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {27, 1, 6, load, 0x1000, S, 0, 0, 1, 0},
        {1, 2, 0, 0, symtab, 96, 3, 2, 4, 16},
        {9, 3, 0, 0, strtab, 81, 0, 0, 1, 0},
        {17, 3, 0, 0, shstrtab, 33, 0, 0, 1, 0},
    };
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ(load_be32(&f[shoff + 40 * i + 4 * j]), shdrs[i][j]) << "section " << i << " field " << j;
}

// All sizes are multiples of 4. The largest fills kernel_room exactly; the refusal test below
// takes the next one up.
INSTANTIATE_TEST_SUITE_P(ImageSizes, ContainerFields,
                         ::testing::Values(4u, 8u, 12u, 0x160Cu, 0x1000u, 5'032'380u, 5'032'384u,
                                           memory_map::kernel_room),
                         [](const auto& info) { return std::to_string(info.param) + "_bytes"; });

// Offsets past 16 bits: the section headers and the end symbols of a 5 MB image.
TEST(Container, FiveMegabyteImageGetsItsTablesAndEndSymbolsRight)
{
    // 5,032,384 is 0x4CC9C0, so the symbol table starts at 0x4CD9C0. Each value word is 4 bytes
    // into its 16-byte entry, and the end symbol is 0x80060000 + 0x4CC9C0 = 0x8052C9C0.
    const std::vector<std::uint8_t> f = make_container(std::vector<std::uint8_t>(5'032'384, 0xAB));
    EXPECT_EQ(f.size(), 5'036'892u);
    EXPECT_EQ(load_be32(&f[32]), 5'036'692u);
    EXPECT_EQ(load_be32(&f[0x4CD9C0 + 5 * 16 + 4]), 0x8052C9C0u); // _binary_loader_bin_end
    EXPECT_EQ(load_be32(&f[0x4CD9C0 + 3 * 16 + 4]), 0x004CC9C0u); // _binary_loader_bin_size
}

// 1, 6 and 4099 are not multiples of 4, while kernel_room + 4 is one but too large. Another
// exception type would escape the catch and fail the test.
TEST(Container, RefusesImagesItCannotDescribe)
{
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{4099},
                             std::size_t{memory_map::kernel_room + 4}}) {
        try {
            make_container(std::vector<std::uint8_t>(size));
            ADD_FAILURE() << "accepted an image of " << size << " bytes";
        } catch (const cli::InputError& e) {
            const std::string msg = e.what();
            EXPECT_TRUE(size == 0 ? msg == "empty image" : msg.find("image of " + with_commas(size)) != std::string::npos)
                << msg;
        }
    }
}

// A real image, linked around a compressed kernel.
struct RealImage {
    // kernel is the uncompressed input, raw the loader linked with it compressed, and elf that raw
    // image in its container.
    std::vector<std::uint8_t> kernel, raw, elf;
};
// Built on the first call and then shared by the tests in this process, so compressing and linking
// happen once. It is const because a change in one test would reach the others.
const RealImage& real_image()
{
    static const RealImage image = [] {
        RealImage r;
        r.kernel = kernel_like(200'000, 7);
        r.raw = link_checked(default_loader_objects(), lzma_compress(r.kernel, {})).linked.raw;
        r.elf = make_container(r.raw);
        return r;
    }();
    return image;
}

TEST(Container, CrossReadelfSeesOneSegmentTheEntryAndSixSymbols)
{
    TempDir tmp;
    const auto path = tmp.path() / "image.elf";
    write_bytes(path, real_image().elf);
    // -W keeps each segment and section on one line, which the patterns below rely on.
    const ProgramResult r = run_program({VESTREL_CROSS_COMPILE "readelf", "-h", "-l", "-S", "-s", "-W", path});
    ASSERT_EQ(r.exit_code, 0) << r.output();
    const std::string& out = r.output();
    // Complaints about a damaged table are looked for in the text too, not left to the exit code.
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_NE(out.find("Entry point address:               0x80060000"), std::string::npos) << out;
    EXPECT_NE(out.find("Data:                              2's complement, big endian"), std::string::npos);

    // Captures the file size and the memory size, which must agree with each other and with the
    // raw image.
    std::smatch m;
    const std::regex load_re(R"(LOAD\s+0x001000 0x80060000 0x80060000 (0x[0-9a-f]+) (0x[0-9a-f]+) R E 0x1000)");
    ASSERT_TRUE(std::regex_search(out, m, load_re)) << out;
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), real_image().raw.size());
    EXPECT_EQ(m[1], m[2]);
    // Counts the lines that begin with LOAD, since the search above would be content with one
    // match among several.
    const std::regex any_load(R"(\n\s+LOAD\s)");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), any_load), std::sregex_iterator()), 1);

    EXPECT_NE(out.find("Symbol table '.symtab' contains 6 entries"), std::string::npos) << out;
    // Eight hex digits with leading zeros, as readelf prints a 32-bit symbol value.
    const std::string S = [] {
        char b[16];
        std::snprintf(b, sizeof b, "%08zx", real_image().raw.size());
        return std::string(b);
    }();
    const std::string end = [] {
        char b[16];
        std::snprintf(b, sizeof b, "%08zx", load + real_image().raw.size());
        return std::string(b);
    }();
    // Five of the six entries; the sixth is the null symbol at index 0, covered by the count
    // above.
    for (const std::string& sym : std::vector<std::string>{"80060000     0 NOTYPE  GLOBAL DEFAULT    1 startup",
                                   S + "     0 NOTYPE  GLOBAL DEFAULT  ABS _binary_loader_bin_size",
                                   std::string("80060000     0 NOTYPE  GLOBAL DEFAULT    1 _binary_loader_bin_start"),
                                   end + "     0 NOTYPE  GLOBAL DEFAULT    1 _binary_loader_bin_end",
                                   std::string("80060000     0 SECTION LOCAL  DEFAULT    1 .text")})
        EXPECT_NE(out.find(sym), std::string::npos) << sym << "\n" << out;
}

TEST(Container, ImageAtOffset0x1000IsTheRawImage)
{
    const RealImage& r = real_image();
    ASSERT_EQ(r.elf.size(), 0x1000 + r.raw.size() + 412);
    EXPECT_TRUE(std::equal(r.raw.begin(), r.raw.end(), r.elf.begin() + 0x1000));
}

// QEMU's Malta board loads the ELF and enters it; its translation log shows
// where the code ran. Killed after a second: the Malta has no UART where the
// loader writes, so it never gets far, but it does move itself and run there.
TEST(Container, QemuLoadsItAndItsCodeReachesTheLinkBase)
{
    TempDir tmp;
    const auto elf = tmp.path() / "image.elf", log = tmp.path() / "qemu.log";
    write_bytes(elf, real_image().elf);
    const ProgramResult r = run_program({"timeout", "-s", "TERM", "1.5", "qemu-system-mips", "-M", "malta", "-kernel",
                                         elf.string(), "-d", "in_asm", "-D", log.string(), "-nographic",
                                         "-monitor", "none", "-serial", "null", "-nic", "none", "-vga", "none"});
    // timeout exits with 124 when it had to stop the command, the usual end here; 0 means QEMU
    // ended by itself.
    ASSERT_TRUE(r.exit_code == 124 || r.exit_code == 0) << "exit " << r.exit_code << ": " << r.output();
    const auto bytes = read_file(log);
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_FALSE(text.empty()) << "QEMU wrote no log";

    // Each translated block starts with "IN:" and its first "0xADDR:" line.
    std::vector<std::uint32_t> blocks;
    // in_asm logs a block when it is translated, not each time it runs, so the list gives the
    // order in which code was first reached.
    const std::regex block_re(R"(IN:[^\n]*\n(0x[0-9a-f]+):)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), block_re); it != std::sregex_iterator(); ++it)
        blocks.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1], nullptr, 16)));
    const auto entry = std::find(blocks.begin(), blocks.end(), load);
    ASSERT_NE(entry, blocks.end()) << "no block at 0x80060000";
    // Blocks from before the entry, such as the board's own start-up code, are fine outside the
    // range from the load address up to 0x84000000, the end of the first 64 MB.
    EXPECT_TRUE(std::none_of(blocks.begin(), entry, [](std::uint32_t a) { return a >= load && a < 0x80000000u + (64u << 20); }))
        << "image code ran before its entry";
    // Searched from the entry onwards, so a hit in these 64 KB means the image had been entered
    // before code ran at the link base.
    EXPECT_TRUE(std::any_of(entry, blocks.end(),
                            [](std::uint32_t a) { return a >= memory_map::link_base && a < memory_map::link_base + 0x10000; }))
        << "no block at the link base";
}

} // namespace
} // namespace vestrel::test
