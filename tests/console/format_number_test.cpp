// The number formatter on its own: every arrangement of the field, and no
// byte written or read outside it.
#include "console_fixture.h"

#include <gtest/gtest.h>

namespace vestrel::test {
namespace {

using board::StopReason;

struct Case {
    // The value is a magnitude and the sign a separate flag, so 2147483648 with negative set gives
    // "-2147483648", and 0 gives "-0".
    std::uint32_t value, base, negative;
    // The least length of the field, sign included. Zero, a negative width or one shorter than the
    // number adds no padding and cuts nothing off.
    std::int32_t width;
    std::uint32_t left_adjust;
    // A '0' goes between sign and digits ("-0042"); another pad goes before the sign ("**-7").
    // With left_adjust the fill is spaces whatever the pad says.
    char pad;
    std::uint32_t upper;
    std::string field;
};

std::vector<Case> cases()
{
    // Base 2 gives the longest number a 32-bit value can have, 32 digits, so width 33 adds just
    // one zero.
    const std::string ones(32, '1');
    return {
        {0, 10, 0, 0, 0, ' ', 0, "0"},
        {5, 2, 0, 0, 0, ' ', 0, "101"},
        {8, 8, 0, 0, 0, ' ', 0, "10"},
        {500, 16, 0, 0, 0, ' ', 0, "1f4"},
        {500, 16, 0, 0, 0, ' ', 1, "1F4"},
        {500, 16, 0, 0, 0, ' ', 7, "1F4"}, // any non-zero value sets a flag
        {0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, ones},
        {0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
        {0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
        {0xFFFFFFFF, 16, 0, 0, 0, ' ', 0, "ffffffff"},
        {0xFFFFFFFF, 16, 0, 0, 0, ' ', 1, "FFFFFFFF"},
        // upper changes letters only
        {0xFFFFFFFF, 2, 0, 0, 0, ' ', 1, ones},
        {0xFFFFFFFF, 8, 0, 0, 0, ' ', 1, "37777777777"},
        {0xFFFFFFFF, 10, 0, 0, 0, ' ', 1, "4294967295"},
        {0xFFFFFFFF, 2, 0, 33, 0, '0', 0, "0" + ones},
        {0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
        {2147483648u, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        {2147483648u, 10, 1, 12, 0, '0', 0, "-02147483648"},
        {42, 10, 0, 5, 0, ' ', 0, "   42"},
        {42, 10, 0, 5, 0, '0', 0, "00042"},
        {42, 10, 0, 5, 1, '0', 0, "42   "},
        {42, 10, 1, 5, 0, ' ', 0, "  -42"},
        {42, 10, 1, 5, 0, '0', 0, "-0042"},
        {42, 10, 1, 4, 0, '0', 0, "-042"},
        {42, 10, 1, 3, 0, '0', 0, "-42"},
        {42, 10, 1, 2, 0, '0', 0, "-42"},
        {42, 10, 1, 0, 0, '0', 0, "-42"},
        {42, 10, 1, -5, 0, '0', 0, "-42"},
        {42, 10, 1, 5, 1, ' ', 0, "-42  "},
        {42, 10, 1, 5, 1, '0', 0, "-42  "},
        {42, 10, 0, 1, 0, ' ', 0, "42"},
        {42, 10, 0, -1, 0, '0', 0, "42"},
        {42, 10, 0, INT32_MIN, 0, '0', 0, "42"},
        {42, 10, 0, INT32_MIN, 1, ' ', 0, "42"},
        {0, 10, 1, 0, 0, ' ', 0, "-0"},
        {0, 10, 1, 4, 0, '0', 0, "-000"},
        {7, 10, 1, 4, 0, '*', 0, "**-7"},
        {7, 10, 0, 4, 0, '*', 0, "***7"},
        {7, 10, 1, 4, 1, '*', 0, "-7  "},
        {1, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "1"},
        {1, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "1"},
        {1, 10, 0, 256, 1, ' ', 0, "1" + std::string(255, ' ')},
        {35, 36, 0, 0, 0, ' ', 0, "z"},
        {35, 36, 0, 0, 0, ' ', 1, "Z"},
        // No caller passes a base below 2; it is read as decimal rather
        // than trapping or running past the buffer.
        {42, 0, 0, 0, 0, ' ', 0, "42"},
        {42, 1, 1, 4, 0, '0', 0, "-042"},
    };
}

TEST(FormatNumber, BuildsExactlyTheFieldAndNothingAroundIt)
{
    // Starting 0x100 into the area leaves forbidden bytes on both sides of the field; the longest
    // one, 256 bytes, still ends well inside it.
    constexpr std::uint32_t buf = text_area + 0x100;
    for (const auto& c : cases()) {
        SCOPED_TRACE("value " + std::to_string(c.value) + " base " + std::to_string(c.base) + " negative " +
                     std::to_string(c.negative) + " width " + std::to_string(c.width) + " left " +
                     std::to_string(c.left_adjust) + " pad '" + c.pad + "' upper " + std::to_string(c.upper));
        ConsoleBoard con;
        // No expected field contains 0xEE, so a position the routine skips shows up as a mismatch.
        con.board().fill(text_area, area_size, 0xEE);
        const auto f = static_cast<std::uint32_t>(c.field.size());
        // Only the field's own bytes are open: for "-0042" that is buf to buf + 5, and touching
        // buf - 1 or buf + 5 is recorded.
        con.watch_all_but({{text_area, text_area + area_size}}, {{buf, buf + f}});
        // The width keeps its bit pattern, so -5 is passed as 0xFFFFFFFB. The pad goes through an
        // unsigned byte so that a char above 0x7F would not be sign-extended. Under o32 the first
        // four words travel in registers and the other four on the stack.
        const auto r = con.call("format_number", {buf, c.value, c.base, c.negative, static_cast<std::uint32_t>(c.width),
                                                  c.left_adjust, static_cast<std::uint8_t>(c.pad), c.upper});
        ASSERT_EQ(r.run.reason, StopReason::returned);
        // The routine returns the length of the field, which is the caller's only way to know
        // where it ends.
        EXPECT_EQ(static_cast<std::int32_t>(r.value), static_cast<std::int32_t>(f));
        const auto out = con.board().read(buf, f);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.field);
        // No terminator: the byte after the field keeps what it held.
        EXPECT_EQ(con.board().read(buf + f, 1)[0], 0xEE);
        // Comparing bytes cannot reveal a stray read, or a write that stores the value already
        // there; the recorded accesses show both.
        for (const auto& v : con.board().violations())
            ADD_FAILURE() << (v.write ? "write" : "read") << " of " << std::hex << v.addr << " at pc " << v.pc;
    }
}

} // namespace
} // namespace vestrel::test
