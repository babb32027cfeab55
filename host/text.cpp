/*
 * Turns unsigned numbers into message text, independent of the locale.
 */
#include "text.h"

#include <cstdio>

namespace vestrel {

std::string with_commas(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: 1234567 gets one before 2 and
        // 5.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string byte_count(std::uint64_t n) { return with_commas(n) + (n == 1 ? " byte" : " bytes"); }

std::string hex32(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace vestrel
