#include "summary.h"

#include "lzma_header.h"
#include "text.h"

#include <algorithm>
#include <cstdio>

namespace vestrel {

namespace mm = memory_map;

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
        const std::uint64_t used = std::max<std::uint64_t>(size, s.kernel_size);
        std::snprintf(line, sizeof line, "room       %12s bytes left below the link base 0x%08X\n",
                      with_commas(mm::kernel_room - used).c_str(), mm::link_base);
        out += line;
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
