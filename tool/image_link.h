// The second step of an image build: the loader's cross-built objects linked
// around a payload. The payload is an input of the link, so payload_start,
// image_end and stack_top come out of it; the payload and the layout are
// checked before any image is kept.
#pragma once

#include "elf32.h"
#include "image_layout.h"
#include "lzma_header.h"
#include "memory_map.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vestrel {

struct LoaderObjects {
    std::filesystem::path dir;      // holds loader.o and loader.ld
    std::string cross_compile;      // tool prefix, e.g. "mips-linux-gnu-"
    // Added to the final link before the loader's objects: e.g. an object
    // holding a routine that only a benchmark calls, and {"-u", name} so that
    // --gc-sections keeps it.
    std::vector<std::string> extra_ld_args{};
};

// The build's own objects, with CROSS_COMPILE and VESTREL_LOADER_DIR from the
// environment taking precedence.
LoaderObjects default_loader_objects();

struct LinkedImage {
    std::vector<std::uint8_t> raw;  // link base .. image_end
    std::vector<std::uint8_t> elf;  // the linked ELF, for its symbols
    std::map<std::string, ElfSymbol> symbols;
    std::string map;                // the linker's map file

    std::uint32_t symbol(const std::string& name) const;
    // Where the link put the payload, the image's end and the stack top.
    ImageLayout layout() const;
};

// Throws std::runtime_error with the tools' own message when the link fails
// (the layout's checks are assertions in the linker script).
LinkedImage link_image(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload);

// A payload file's size, before it is read: it must fit an image.
void check_payload_size(std::uint64_t size);

// The header's properties and size, a first stream byte of 0, and a complete
// stream of exactly that size inside the payload; throws cli::InputError.
// Returns the header.
LzmaHeader check_payload(const std::vector<std::uint8_t>& payload);

struct CheckedImage {
    LinkedImage linked;
    ImageLayout layout;
    LzmaHeader header;
};

// Checks the payload, predicts the image's layout from a trial link and
// checks it, then links the payload into the image (and checks the result).
CheckedImage link_checked(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload,
                          std::uint32_t ram_size = memory_map::ram_size);

} // namespace vestrel
