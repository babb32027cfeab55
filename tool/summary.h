// The lines the image commands print after a successful step.
#pragma once

#include "image_layout.h"
#include "memory_map.h"

#include <cstdint>
#include <string>

namespace vestrel {

// A part left at zero is omitted.
struct BuildSummary {
    std::uint64_t kernel_size = 0;
    std::uint64_t payload_size = 0;
    unsigned properties = 0;
    std::uint32_t dict_size = 0;
    ImageLayout layout{};      // image_end 0: no image
    std::uint64_t container_size = 0;
};
std::string format_summary(const BuildSummary& s, std::uint32_t ram_size = memory_map::ram_size);

} // namespace vestrel
