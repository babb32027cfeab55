// Numbers as the host programs print them.
#pragma once

#include <cstdint>
#include <string>

namespace vestrel {

// "24,772,608"
std::string with_commas(std::uint64_t n);

// "1 byte", "24,772,608 bytes"
std::string byte_count(std::uint64_t n);

// "0x81800000": at least eight upper-case digits.
std::string hex32(std::uint64_t v);

} // namespace vestrel
