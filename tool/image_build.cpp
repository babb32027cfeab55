/*
 * Checks the inputs of an image build, wraps a finished image in an ELF container and formats the
 * closing report. The checks throw InputError on a bad value and change nothing; check_payload
 * also hands back the header it decoded, so callers need not parse it again. make_container runs
 * check_container_image itself, so its 32-bit offsets rest on a bounded size whoever calls it.
 * format_summary does no checking: it subtracts unsigned figures and expects sizes within
 * kernel_room and a workspace that ends inside RAM.
 */
#include "image_build.h"

#include "cli.h"
#include "elf32.h"

#include <algorithm>
#include <cstdio>

namespace vestrel {

namespace mm = memory_map;
using cli::InputError;

// An early test that needs no kernel. The limits on lc and lp come first, so the workspace is
// computed for a sum of at most 8 + 4 = 12. Passing does not prove that the final image fits,
// because floor is only the lowest possible stack_top.
void check_settings(const LzmaSettings& s, std::uint32_t ram_size)
{
    if (s.lc > 8)
        throw InputError("lc " + std::to_string(s.lc) + " is over its limit of 8");
    if (s.lp > 4)
        throw InputError("lp " + std::to_string(s.lp) + " is over its limit of 4");
    if (s.pb > 4)
        throw InputError("pb " + std::to_string(s.pb) + " is over its limit of 4");
    if (s.dict_size < min_dict_size || s.dict_size > max_dict_size)
        throw InputError("dictionary size " + with_commas(s.dict_size) + " is outside the encoder's range of " +
                         with_commas(min_dict_size) + " to " + with_commas(max_dict_size) + " bytes");
    // Even the smallest image (the shortest payload right at the link base)
    // puts stack_top above this; the exact test follows the link.
    const std::uint32_t floor = predict_layout(mm::link_base, lzma_min_payload).stack_top;
    // Widened to 64 bits before adding, so a sum past 4 GiB cannot wrap into a small address. With
    // kseg0 at 0x80000000, 2 GiB of RAM ends at 0x100000000, which 32 bits would hold as 0.
    const std::uint64_t end = std::uint64_t{floor} + mm::workspace_bytes(s.lc + s.lp);
    // Both ends are one past the last byte, so a workspace that finishes exactly at the end of RAM
    // is accepted.
    if (end > std::uint64_t{mm::kseg0} + ram_size)
        throw InputError("lc + lp = " + std::to_string(s.lc + s.lp) + " needs a decoder workspace of " +
                         byte_count(mm::workspace_bytes(s.lc + s.lp)) + " above the image, which cannot end before " +
                         ram_end_text(ram_size));
}

void check_kernel_size(std::uint64_t size)
{
    if (size == 0)
        throw InputError("empty kernel: nothing to compress");
    if (size > mm::kernel_room)
        throw InputError("kernel of " + byte_count(size) + " is over the limit of " + kernel_room_text());
}

void check_payload_size(std::uint64_t size)
{
    // A coarse upper bound on the payload alone. One that passes may still be too large once the
    // loader is added around it.
    if (size > mm::kernel_room)
        throw InputError("payload of " + byte_count(size) + " cannot fit an image, which is limited to " + kernel_room_text());
}

// Goes from cheap to costly: length, header fields, first stream byte, then the whole stream. Each
// step relies on the ones before it, so the order matters.
LzmaHeader check_payload(const std::vector<std::uint8_t>& payload)
{
    // Must come first: it guarantees the 13 header bytes for read_lzma_header and the stream byte
    // that is indexed further down.
    if (payload.size() < lzma_min_payload)
        throw InputError("payload of " + byte_count(payload.size()) +
                         " cannot hold the 13-byte header and the 5 bytes a stream starts with");
    const LzmaHeader h = read_lzma_header(payload);
    // The byte packs (pb * 5 + lp) * 9 + lc. The largest legal settings, 8, 4 and 4, give (4 * 5 +
    // 4) * 9 + 8 = 224, so 225 is the first value with no meaning.
    if (h.properties >= LzmaProperties::byte_limit)
        throw InputError("payload properties byte " + std::to_string(h.properties) +
                         " is 225 or more (lc at most 8, lp at most 4, pb at most 4)");
    // All ones is the .lzma mark for an unknown size. It would also fail the kernel_room test
    // below, but there the message would quote a huge bogus kernel size.
    if (h.size == ~std::uint64_t{0})
        throw InputError("payload header records no size (all ones); the loader needs the kernel's real size");
    if (h.size == 0)
        throw InputError("payload header records a kernel size of 0");
    if (h.size > mm::kernel_room)
        throw InputError("payload header records a kernel of " + byte_count(h.size) + ", over the limit of " + kernel_room_text());
    // The loader's decoder skips this byte; every other one refuses a stream
    // that does not start with 0, so such a payload is refused here too.
    if (payload[lzma_header_size] != 0) {
        // Room for "0x", two hex digits and the NUL, 5 bytes in all.
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X", payload[lzma_header_size]);
        throw InputError(std::string("payload stream's first byte is ") + first +
                         "; LZMA decoders other than the loader's require 0");
    }
    // The header alone can be plausible over a damaged stream, so the stream itself is checked
    // against the recorded size. An end marker is accepted but not required.
    const StreamCheck c = check_lzma_stream(payload);
    switch (c.end) {
    case StreamEnd::complete:
    case StreamEnd::complete_with_marker:
        break;
    case StreamEnd::truncated:
        throw InputError("payload stream is incomplete: it needs bytes past the payload's " + byte_count(payload.size()) +
                         " to give the " + byte_count(h.size) + " its header records");
    case StreamEnd::corrupt:
        throw InputError("payload stream is damaged or does not end at the " + byte_count(h.size) +
                         " its header records");
    }
    return h;
}

void check_container_image(std::uint64_t size)
{
    if (size == 0)
        throw InputError("empty image");
    if (size > mm::kernel_room)
        throw InputError("image of " + byte_count(size) + " is over the limit of " + kernel_room_text());
    // Keeps the symbol table, which starts right after the image, on a 4-byte boundary without
    // padding: a 10-byte image would put it at 0x100A.
    if (size % 4 != 0)
        throw InputError("image of " + byte_count(size) + " is not a multiple of 4 bytes long");
}

namespace {

// Container layout, from the file's start: headers, the image at 0x1000,
// then the symbol and string tables and the section headers.
constexpr std::uint32_t image_offset = 0x1000;
constexpr char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
// sizeof counts the NUL that the compiler adds, and that NUL ends the last name. Using strlen
// would give 0, because the table begins with a NUL as ELF requires.
constexpr std::uint32_t strtab_size = sizeof strtab; // the final NUL included
constexpr std::uint32_t shstrtab_size = sizeof shstrtab;
constexpr std::uint32_t symbol_count = 6, section_count = 5;
constexpr std::uint32_t symtab_size = symbol_count * sizeof(Elf32_Sym);
static_assert(strtab_size == 81 && shstrtab_size == 33);
constexpr std::uint32_t tables_size = symtab_size + strtab_size + shstrtab_size; // 210
// Aligns the section headers, which hold 32-bit fields. The image offset and length are multiples
// of 4, so only the 210 table bytes decide the gap.
constexpr std::uint32_t shdr_gap = (4 - tables_size % 4) % 4;                    // the two zero bytes
static_assert(shdr_gap == 2);
constexpr std::uint32_t trailer_size = tables_size + shdr_gap + section_count * sizeof(Elf32_Shdr); // 412
static_assert(trailer_size == 412);

// Section indexes, and where names start in the string tables.
enum : std::uint16_t { text_index = 1, symtab_index, strtab_index, shstrtab_index };
enum : std::uint32_t { startup_name = 1, size_name = 9, start_name = 33, end_name = 58 };
enum : std::uint32_t { symtab_name = 1, strtab_name = 9, shstrtab_name = 17, text_name = 27 };

} // namespace

std::vector<std::uint8_t> make_container(const std::vector<std::uint8_t>& raw)
{
    check_container_image(raw.size());
    // The size check above caps the length far below 4 GiB, so the narrowing loses nothing and the
    // offset sums below cannot wrap.
    const auto S = static_cast<std::uint32_t>(raw.size());
    const std::uint32_t load = mm::kernel_load_addr;
    const std::uint32_t symtab_off = image_offset + S;
    const std::uint32_t strtab_off = symtab_off + symtab_size;
    const std::uint32_t shstrtab_off = strtab_off + strtab_size;
    const std::uint32_t shoff = shstrtab_off + shstrtab_size + shdr_gap;

    // Zero-filling matters: the bytes from the end of the program header, 52 + 32 = 84, up to
    // 0x1000 and the two gap bytes are never written afterwards.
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

    // The index of the first global symbol, 2, is repeated as a number in the .symtab header
    // below; adding a local symbol means changing both, as well as symbol_count.
    const Elf32_Sym symbols[symbol_count] = {
        {},
        {0, load, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), 0, text_index},
        {startup_name, load, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, text_index},
        {size_name, S, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, SHN_ABS},
        {start_name, load, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, text_index},
        {end_name, load + S, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, text_index},
    };
    // Records are stored one by one through elf32::store, as the header was, rather than copied as
    // an array in the host's byte order.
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

// Builds the report from whichever figures are set: a zero kernel, payload or container size, or a
// zero image_end, drops its line. One function can thus serve commands that know only part of the
// build.
std::string format_summary(const BuildSummary& s, std::uint32_t ram_size)
{
    char line[256];
    std::string out;
    if (s.kernel_size) {
        std::snprintf(line, sizeof line, "kernel     %12s bytes\n", with_commas(s.kernel_size).c_str());
        out += line;
    }
    if (s.payload_size) {
        std::snprintf(line, sizeof line, "payload    %12s bytes", with_commas(s.payload_size).c_str());
        out += line;
        if (s.kernel_size) {
            // The 100.0 makes the division floating point: a payload of 1,000,000 for a kernel of
            // 4,000,000 prints 25.00%.
            std::snprintf(line, sizeof line, ", %.2f%% of the kernel", 100.0 * s.payload_size / s.kernel_size);
            out += line;
        }
        // Unpacks the settings from the single byte: 0x6D is 109 = (2 * 5 + 2) * 9 + 1, so lc 1,
        // lp 2, pb 2.
        const LzmaProperties p = LzmaProperties::from_byte(s.properties);
        std::snprintf(line, sizeof line, " (properties 0x%02X: lc %u, lp %u, pb %u; dictionary %s bytes)\n",
                      s.properties, p.lc, p.lp, p.pb,
                      with_commas(s.dict_size).c_str());
        out += line;
    }
    if (s.layout.image_end) {
        const std::uint32_t size = s.layout.image_size();
        std::snprintf(line, sizeof line, "image      %12s bytes, payload at 0x%08X, image_end 0x%08X\n",
                      with_commas(size).c_str(), s.layout.payload_start, s.layout.image_end);
        out += line;
        // The image and the unpacked kernel are held to the same room, so the larger one decides.
        // An image of 3,000,000 bytes with a kernel of 10,000,000 leaves 24,772,608 - 10,000,000 =
        // 14,772,608.
        const std::uint64_t used = std::max<std::uint64_t>(size, s.kernel_size);
        std::snprintf(line, sizeof line, "room       %12s bytes left below the link base 0x%08X\n",
                      with_commas(mm::kernel_room - used).c_str(), mm::link_base);
        out += line;
        // The workspace size depends on lc + lp, which is known only when there is a payload.
        if (s.payload_size) {
            const unsigned lc_lp = LzmaProperties::from_byte(s.properties).lc_plus_lp();
            const std::uint64_t end = std::uint64_t{s.layout.stack_top} + mm::workspace_bytes(lc_lp);
            const std::uint64_t ram_end = std::uint64_t{mm::kseg0} + ram_size;
            std::snprintf(line, sizeof line,
                          "workspace  ends at 0x%08llX, %s bytes below the end of RAM at 0x%08llX\n",
                          static_cast<unsigned long long>(end), with_commas(ram_end - end).c_str(),
                          static_cast<unsigned long long>(ram_end));
            out += line;
        }
    }
    if (s.container_size) {
        std::snprintf(line, sizeof line, "container  %12s bytes (ELF, loads at 0x%08X)\n",
                      with_commas(s.container_size).c_str(), mm::kernel_load_addr);
        out += line;
    }
    return out;
}

} // namespace vestrel
