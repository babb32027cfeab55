// Links the loader's cross-built objects around a payload: the payload is an
// input of the link, so payload_start, image_end and stack_top come out of it.
#pragma once

#include "elf32.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vestrel {

struct LoaderObjects {
    std::filesystem::path dir;      // holds loader.o and loader.ld
    std::string cross_compile;      // tool prefix, e.g. "mips-linux-gnu-"
    // Added to the final link, e.g. {"-u", "console_printf"} to keep routines
    // that a test calls but the image itself does not (yet) reach.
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
};

// Throws std::runtime_error with the tools' own message when the link fails
// (the layout's checks are assertions in the linker script).
LinkedImage link_image(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload);

} // namespace vestrel
