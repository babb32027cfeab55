/*
 * Builds the raw boot image by running the cross objcopy and ld as child programs, then reads back
 * the addresses that the link settled. link_checked drives the work: it vets the payload, links a
 * minimal one to learn where payloads start, checks the predicted layout, then links the real
 * payload and checks the layout again. Within a link the tools hand data on through files in a
 * temporary directory, and the result is returned in memory. Failures travel as exceptions:
 * InputError for a payload that is refused, std::runtime_error for a tool or link that went wrong.
 */
#include "image_link.h"

#include "cli.h"
#include "file_io.h"
#include "lzma_codec.h"
#include "run_program.h"
#include "text.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#ifndef VESTREL_DEFAULT_LOADER_DIR
#define VESTREL_DEFAULT_LOADER_DIR ""
#endif
#ifndef VESTREL_DEFAULT_CROSS_COMPILE
#define VESTREL_DEFAULT_CROSS_COMPILE "mips-linux-gnu-"
#endif

namespace vestrel {

namespace mm = memory_map;
using cli::InputError;

LoaderObjects default_loader_objects()
{
    LoaderObjects objects{VESTREL_DEFAULT_LOADER_DIR, VESTREL_DEFAULT_CROSS_COMPILE};
    // A variable set to an empty string counts as unset: with CROSS_COMPILE="" the built-in prefix
    // stays, so an empty value cannot select unprefixed tools.
    if (const char* dir = std::getenv("VESTREL_LOADER_DIR"); dir && *dir)
        objects.dir = dir;
    if (const char* prefix = std::getenv("CROSS_COMPILE"); prefix && *prefix)
        objects.cross_compile = prefix;
    return objects;
}

std::uint32_t LinkedImage::symbol(const std::string& name) const
{
    // A missing name has to throw. A default of 0 would pass for an address and go unnoticed into
    // the size check in link_image and into the layout.
    const auto it = symbols.find(name);
    if (it == symbols.end())
        throw std::runtime_error("linked loader has no symbol " + name);
    return it->second.value;
}

namespace {

void run_tool(const std::vector<std::string>& argv)
{
    const ProgramResult r = run_program(argv);
    if (r.exit_code != 0) {
        std::string msg = r.output();
        // Trailing newlines go because main.cpp ends the message with its own. A tool that failed
        // without printing is reported by its name instead.
        while (!msg.empty() && msg.back() == '\n')
            msg.pop_back();
        throw std::runtime_error(msg.empty() ? argv[0] + " failed" : msg);
    }
}

} // namespace

LinkedImage link_image(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload)
{
    // Looked up before a tool runs, so an unbuilt loader is reported by its path and not by an ld
    // error.
    for (const char* name : {"loader.o", "loader.ld"})
        if (!std::filesystem::exists(objects.dir / name))
            throw std::runtime_error((objects.dir / name).string() + ": loader objects not built");

    TempDir tmp;
    const auto payload_bin = tmp.path() / "payload.bin";
    const auto payload_obj = tmp.path() / "payload.o";
    const auto elf = tmp.path() / "loader.elf";
    const auto raw = tmp.path() / "loader.bin";
    const auto map = tmp.path() / "loader.map";
    write_file_atomically(payload_bin, payload);

    const std::string& cc = objects.cross_compile;
    // With -I binary, objcopy puts the file's bytes into .data of a big-endian MIPS object. The
    // rename gives them a section of their own, which the last objcopy below selects as .payload.
    run_tool({cc + "objcopy", "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
              "--rename-section", ".data=.payload,alloc,load,readonly,contents", payload_bin.string(),
              payload_obj.string()});
    // -EB has to agree with the big-endian format of the payload object made above.
    std::vector<std::string> ld = {cc + "ld", "-EB", "-T", (objects.dir / "loader.ld").string(), "--gc-sections",
                                   "-z", "noexecstack", "-Map=" + map.string(), "-o", elf.string()};
    ld.insert(ld.end(), objects.extra_ld_args.begin(), objects.extra_ld_args.end());
    ld.insert(ld.end(), {(objects.dir / "loader.o").string(), payload_obj.string()});
    run_tool(ld);
    // Only these three sections reach the raw file. One that the linker placed elsewhere in the
    // image would be left out of it, which the size comparison below is there to notice.
    run_tool({cc + "objcopy", "-O", "binary", "-j", ".text", "-j", ".rodata", "-j", ".payload", elf.string(),
              raw.string()});

    // The paths end with this call's temporary directory, so contents are handed back, not file
    // names.
    LinkedImage image;
    image.elf = read_file(elf);
    image.raw = read_file(raw);
    image.symbols = elf32::read_symbols(image.elf);
    const auto map_bytes = read_file(map);
    image.map.assign(map_bytes.begin(), map_bytes.end());

    // The raw file has to cover link_base up to image_end without a gap at either end. If
    // image_end is link_base + 0x9000, it must be 36864 bytes long.
    const std::uint32_t expected = image.symbol("image_end") - memory_map::link_base;
    if (image.raw.size() != expected)
        throw std::runtime_error("raw image is " + std::to_string(image.raw.size()) + " bytes, expected " +
                                 std::to_string(expected) + " (a section outside the image?)");
    return image;
}

void check_payload_size(std::uint64_t size)
{
    // Passing here does not mean that the image fits: link_checked still tests the layout at the
    // real addresses.
    if (size > mm::kernel_room)
        throw InputError("payload of " + byte_count(size) + " cannot fit an image, which is limited to " + kernel_room_text());
}

LzmaHeader check_payload(const std::vector<std::uint8_t>& payload)
{
    static_assert(lzma_header_size == 13 && lzma_stream_start_size == 5 && LzmaProperties::byte_limit == 225,
                  "the messages below name them");
    // Comes before anything that indexes the payload: the header read, the first stream byte, and
    // the copy of lzma_min_payload bytes in link_checked.
    if (payload.size() < lzma_min_payload)
        throw InputError("payload of " + byte_count(payload.size()) +
                         " cannot hold the 13-byte header and the 5 bytes a stream starts with");
    const LzmaHeader h = read_lzma_header(payload);
    // The byte packs (pb * 5 + lp) * 9 + lc, so the largest valid one is (4 * 5 + 4) * 9 + 8 =
    // 224.
    if (h.properties >= LzmaProperties::byte_limit)
        throw InputError("payload properties byte " + std::to_string(h.properties) +
                         " is 225 or more (lc at most 8, lp at most 4, pb at most 4)");
    // All ones is also over kernel_room, so it is tested ahead of that limit to get the message
    // that explains it.
    if (h.size == ~std::uint64_t{0})
        throw InputError("payload header records no size (all ones); the loader needs the kernel's real size");
    if (h.size == 0)
        throw InputError("payload header records a kernel size of 0");
    // Must precede check_lzma_stream, which allocates as many bytes as the header records.
    if (h.size > mm::kernel_room)
        throw InputError("payload header records a kernel of " + byte_count(h.size) + ", over the limit of " + kernel_room_text());
    // The loader's decoder skips this byte; every other one refuses a stream
    // that does not start with 0, so such a payload is refused here too.
    if (payload[lzma_header_size] != 0) {
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X", payload[lzma_header_size]);
        throw InputError(std::string("payload stream's first byte is ") + first +
                         "; LZMA decoders other than the loader's require 0");
    }
    const StreamCheck c = check_lzma_stream(payload);
    // There is no default case: a StreamEnd value added later needs its own case here, or the
    // payload would be accepted.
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

ImageLayout LinkedImage::layout() const
{
    return {symbol("payload_start"), symbol("image_end"), symbol("stack_top")};
}

namespace {

} // namespace

CheckedImage link_checked(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload,
                          std::uint32_t ram_size)
{
    // Goes first because the code below relies on it: from_byte gets a byte under 225, and the
    // payload has enough bytes for the trial copy.
    const LzmaHeader header = check_payload(payload);
    const unsigned lc_plus_lp = LzmaProperties::from_byte(header.properties).lc_plus_lp();

    // payload_start does not move with the payload, so a link around the
    // smallest payload tells where this one will lie; that lets the image
    // limits be refused with our own message rather than the linker's.
    const std::vector<std::uint8_t> smallest(payload.begin(), payload.begin() + lzma_min_payload);
    const std::uint32_t payload_start = link_image(objects, smallest).symbol("payload_start");
    check_layout(predict_layout(payload_start, payload.size()), lc_plus_lp, ram_size);

    // The layout starts out empty because it can only be read from the symbols of the link made in
    // this same initializer.
    CheckedImage image{link_image(objects, payload), {}, header};
    image.layout = image.linked.layout();
    // The first check judged a prediction; this one judges the addresses that the linker really
    // assigned.
    check_layout(image.layout, lc_plus_lp, ram_size);
    return image;
}

} // namespace vestrel
