#include "image_build.h"

#include "byte_order.h"
#include "cli.h"

#include <algorithm>
#include <cstdio>

namespace vestrel {

namespace mm = memory_map;
using cli::InputError;

namespace {

std::string hex32(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string bytes(std::uint64_t n) { return with_commas(n) + (n == 1 ? " byte" : " bytes"); }

const std::string room_text = "the " + with_commas(mm::kernel_room) + " bytes (0x017A0000) from 0x80060000 up to the link base 0x81800000";

std::string ram_text(std::uint32_t ram_size)
{
    return "the end of RAM at " + hex32(std::uint64_t{mm::kseg0} + ram_size) + " (" + with_commas(ram_size) +
           " bytes, the VESTREL_RAM_SIZE setting)";
}

// Image size, static data and stack come before the workspace.
constexpr std::uint32_t stack_top_above_image_end = mm::static_size + mm::stack_size;

} // namespace

std::string with_commas(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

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
    // Even the smallest image (an 18-byte payload right at the link base)
    // puts stack_top above this; the exact test follows the link.
    const std::uint64_t floor = std::uint64_t{mm::link_base} + 24 + stack_top_above_image_end;
    const std::uint64_t end = floor + mm::workspace_bytes(s.lc + s.lp);
    if (end > std::uint64_t{mm::kseg0} + ram_size)
        throw InputError("lc + lp = " + std::to_string(s.lc + s.lp) + " needs a decoder workspace of " +
                         bytes(mm::workspace_bytes(s.lc + s.lp)) + " above the image, which cannot end before " +
                         ram_text(ram_size));
}

void check_kernel_size(std::uint64_t size)
{
    if (size == 0)
        throw InputError("empty kernel: nothing to compress");
    if (size > mm::kernel_room)
        throw InputError("kernel of " + bytes(size) + " is over the limit of " + room_text);
}

void check_payload_size(std::uint64_t size)
{
    if (size > mm::kernel_room)
        throw InputError("payload of " + bytes(size) + " cannot fit an image, which is limited to " + room_text);
}

LzmaHeader check_payload(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < lzma_header_size + 5)
        throw InputError("payload of " + bytes(payload.size()) +
                         " cannot hold the 13-byte header and the 5 bytes a stream starts with");
    const LzmaHeader h = read_lzma_header(payload);
    if (h.properties >= 225)
        throw InputError("payload properties byte " + std::to_string(h.properties) +
                         " is 225 or more (lc at most 8, lp at most 4, pb at most 4)");
    if (h.size == ~std::uint64_t{0})
        throw InputError("payload header records no size (all ones); the loader needs the kernel's real size");
    if (h.size == 0)
        throw InputError("payload header records a kernel size of 0");
    if (h.size > mm::kernel_room)
        throw InputError("payload header records a kernel of " + bytes(h.size) + ", over the limit of " + room_text);
    // The loader's decoder skips this byte; every other one refuses a stream
    // that does not start with 0, so such a payload is refused here too.
    if (payload[lzma_header_size] != 0) {
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X", payload[lzma_header_size]);
        throw InputError(std::string("payload stream's first byte is ") + first +
                         "; LZMA decoders other than the loader's require 0");
    }
    const StreamCheck c = check_lzma_stream(payload);
    switch (c.end) {
    case StreamEnd::complete:
    case StreamEnd::complete_with_marker:
        break;
    case StreamEnd::truncated:
        throw InputError("payload stream is incomplete: it needs bytes past the payload's " + bytes(payload.size()) +
                         " to give the " + bytes(h.size) + " its header records");
    case StreamEnd::corrupt:
        throw InputError("payload stream is damaged or does not end at the " + bytes(h.size) +
                         " its header records");
    }
    return h;
}

ImageLayout predict_layout(std::uint32_t payload_start, std::uint64_t payload_size)
{
    // The link pads the payload with zero bytes to a multiple of 8.
    const std::uint64_t end = (std::uint64_t{payload_start} + payload_size + 7) & ~std::uint64_t{7};
    ImageLayout l;
    l.payload_start = payload_start;
    l.image_end = end > UINT32_MAX ? UINT32_MAX & ~7u : static_cast<std::uint32_t>(end);
    l.stack_top = l.image_end + stack_top_above_image_end;
    return l;
}

void check_layout(const ImageLayout& l, unsigned lc_plus_lp, std::uint32_t ram_size)
{
    const std::uint64_t size = std::uint64_t{l.image_end} - mm::link_base;
    if (size > mm::kernel_room)
        throw InputError("image of " + bytes(size) + " is over the limit of " + room_text);
    if (l.image_end % 4 != 0)
        throw InputError("image_end " + hex32(l.image_end) + " is not a multiple of 4");
    if (l.stack_top % 8 != 0)
        throw InputError("stack_top " + hex32(l.stack_top) + " is not a multiple of 8");
    const std::uint64_t end = std::uint64_t{l.stack_top} + mm::workspace_bytes(lc_plus_lp);
    if (end > std::uint64_t{mm::kseg0} + ram_size)
        throw InputError("decoder workspace for lc + lp = " + std::to_string(lc_plus_lp) + " (" +
                         bytes(mm::workspace_bytes(lc_plus_lp)) + " from stack_top " + hex32(l.stack_top) +
                         ") ends at " + hex32(end) + ", past " + ram_text(ram_size));
}

void check_container_image(std::uint64_t size)
{
    if (size == 0)
        throw InputError("empty image");
    if (size > mm::kernel_room)
        throw InputError("image of " + bytes(size) + " is over the limit of " + room_text);
    if (size % 4 != 0)
        throw InputError("image of " + bytes(size) + " is not a multiple of 4 bytes long");
}

namespace {

// Container layout, from the file's start.
constexpr std::uint32_t ehdr_size = 52, phdr_size = 32, shdr_size = 40, sym_size = 16;
constexpr std::uint32_t image_offset = 0x1000;
constexpr char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr std::uint32_t strtab_size = sizeof strtab; // the final NUL included
constexpr std::uint32_t shstrtab_size = sizeof shstrtab;
constexpr std::uint32_t symtab_size = 6 * sym_size;
static_assert(strtab_size == 81 && shstrtab_size == 33);
constexpr std::uint32_t tables_size = symtab_size + strtab_size + shstrtab_size; // 210
constexpr std::uint32_t shdr_gap = (4 - tables_size % 4) % 4;                    // the two zero bytes
static_assert(shdr_gap == 2);
constexpr std::uint32_t trailer_size = tables_size + shdr_gap + 5 * shdr_size; // 412
static_assert(trailer_size == 412);

struct Writer {
    std::vector<std::uint8_t>& out;
    std::size_t at;
    void u8(std::uint8_t v) { out[at++] = v; }
    void u16(std::uint16_t v) { store_be16(&out[at], v), at += 2; }
    void u32(std::uint32_t v) { store_be32(&out[at], v), at += 4; }
};

} // namespace

std::vector<std::uint8_t> make_container(const std::vector<std::uint8_t>& raw)
{
    check_container_image(raw.size());
    const auto S = static_cast<std::uint32_t>(raw.size());
    const std::uint32_t load = mm::kernel_load_addr;
    const std::uint32_t symtab_off = image_offset + S;
    const std::uint32_t strtab_off = symtab_off + symtab_size;
    const std::uint32_t shstrtab_off = strtab_off + strtab_size;
    const std::uint32_t shoff = shstrtab_off + shstrtab_size + shdr_gap;

    std::vector<std::uint8_t> out(image_offset + S + trailer_size, 0);

    Writer w{out, 0};
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 2 /* big-endian */, 1 /* version */};
    for (std::uint8_t b : ident)
        w.u8(b);
    w.at = 16;
    w.u16(2);          // e_type: executable
    w.u16(8);          // e_machine: MIPS
    w.u32(1);          // e_version
    w.u32(load);       // e_entry
    w.u32(ehdr_size);  // e_phoff
    w.u32(shoff);      // e_shoff
    w.u32(0);          // e_flags
    w.u16(ehdr_size);  // e_ehsize
    w.u16(phdr_size);  // e_phentsize
    w.u16(1);          // e_phnum
    w.u16(shdr_size);  // e_shentsize
    w.u16(5);          // e_shnum
    w.u16(4);          // e_shstrndx

    w.u32(1);            // PT_LOAD
    w.u32(image_offset); // congruent with the load address modulo p_align
    w.u32(load);
    w.u32(load);
    w.u32(S);
    w.u32(S);            // no zero-filled memory
    w.u32(5);            // readable, executable
    w.u32(0x1000);

    std::copy(raw.begin(), raw.end(), out.begin() + image_offset);

    w.at = symtab_off;
    auto symbol = [&](std::uint32_t name, std::uint32_t value, std::uint8_t info, std::uint16_t shndx) {
        w.u32(name);
        w.u32(value);
        w.u32(0);
        w.u8(info);
        w.u8(0);
        w.u16(shndx);
    };
    symbol(0, 0, 0x00, 0);
    symbol(0, load, 0x03, 1);          // section symbol of .text
    symbol(1, load, 0x10, 1);          // startup
    symbol(9, S, 0x10, 0xFFF1);        // _binary_loader_bin_size, absolute
    symbol(33, load, 0x10, 1);         // _binary_loader_bin_start
    symbol(58, load + S, 0x10, 1);     // _binary_loader_bin_end
    std::copy(strtab, strtab + strtab_size, out.begin() + strtab_off);
    std::copy(shstrtab, shstrtab + shstrtab_size, out.begin() + shstrtab_off);

    w.at = shoff;
    auto section = [&](std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t addr,
                       std::uint32_t offset, std::uint32_t size, std::uint32_t link, std::uint32_t info,
                       std::uint32_t align, std::uint32_t entsize) {
        for (std::uint32_t v : {name, type, flags, addr, offset, size, link, info, align, entsize})
            w.u32(v);
    };
    section(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    section(27, 1, 6, load, image_offset, S, 0, 0, 1, 0);          // .text
    section(1, 2, 0, 0, symtab_off, symtab_size, 3, 2, 4, sym_size); // .symtab: strings in 3, first global 2
    section(9, 3, 0, 0, strtab_off, strtab_size, 0, 0, 1, 0);      // .strtab
    section(17, 3, 0, 0, shstrtab_off, shstrtab_size, 0, 0, 1, 0); // .shstrtab
    return out;
}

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
            std::snprintf(line, sizeof line, ", %.2f%% of the kernel", 100.0 * s.payload_size / s.kernel_size);
            out += line;
        }
        std::snprintf(line, sizeof line, " (properties 0x%02X: lc %u, lp %u, pb %u; dictionary %s bytes)\n",
                      s.properties, s.properties % 9, s.properties / 9 % 5, s.properties / 45,
                      with_commas(s.dict_size).c_str());
        out += line;
    }
    if (s.layout.image_end) {
        const std::uint32_t size = s.layout.image_size();
        std::snprintf(line, sizeof line, "image      %12s bytes, payload at 0x%08X, image_end 0x%08X\n",
                      with_commas(size).c_str(), s.layout.payload_start, s.layout.image_end);
        out += line;
        const std::uint64_t used = std::max<std::uint64_t>(size, s.kernel_size);
        std::snprintf(line, sizeof line, "room       %12s bytes left below the link base 0x%08X\n",
                      with_commas(mm::kernel_room - used).c_str(), mm::link_base);
        out += line;
        if (s.payload_size) {
            const unsigned lc_lp = s.properties % 9 + s.properties / 9 % 5;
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
