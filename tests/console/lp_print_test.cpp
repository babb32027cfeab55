// The print engine, called directly with a format and an argument run in
// board RAM: directive parsing, conversions, the 256-character limits and
// the fatal stop, what it hands to console_write, and that no field is ever
// built past the field buffer.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vestrel::test {
namespace {

using board::MemRange;
using board::StopReason;

// An argument word, or a text whose address is the word.

struct Engine {
    board::RunResult result;
    std::string text;
    std::vector<WriteCall> writes;
    std::vector<board::Access> violations;
    std::uint32_t format = 0;
};

std::string fatal(const std::string& before = {})
{
    return before + transcript::print_fatal;
}

// Where the field buffer and lp_Print's frame lie when it is called as below:
// the buffer is the run of every field handed to console_write.
struct Frame {
    std::uint32_t buffer;   // first byte of the field buffer
    std::uint32_t entry_sp; // lp_Print's caller's sp: its own frame lies below
};

// Runs lp_Print. Accesses to [guard_begin, entry_sp) are recorded, as are
// reads of argument words past the ones listed (the run is exactly `args`).
Engine run_engine(const std::string& format, const std::vector<Arg>& args, std::uint32_t guard_begin,
                  std::uint32_t entry_sp)
{
    ConsoleBoard con;
    Engine e;
    e.format = con.put_text(format_area, format);
    const std::vector<std::uint32_t> words = con.put_args(args);
    const std::uint32_t run = con.put_words(args_area, words);
    const auto& writes = con.record_writes();
    std::vector<MemRange> forbidden{{args_area, args_area + area_size}};
    if (guard_begin < entry_sp)
        forbidden.push_back({guard_begin, entry_sp});
    con.watch_all_but(forbidden, {{run, run + 4 * static_cast<std::uint32_t>(words.size())}});
    e.result = con.call("lp_Print", {e.format, run}).run;
    e.text = con.uart().text();
    e.writes = writes;
    e.violations = con.board().violations();
    return e;
}

const Frame& frame()
{
    static const Frame f = [] {
        ConsoleBoard con;
        const std::uint32_t format = con.put_text(format_area, "%c");
        const std::uint32_t run = con.put_words(args_area, {0x41});
        const auto& writes = con.record_writes();
        const auto& sps = con.record_entry_sp("lp_Print");
        EXPECT_EQ(con.call("lp_Print", {format, run}).run.reason, StopReason::returned);
        EXPECT_EQ(writes.size(), 4u); // empty run, the field, empty run, the marker
        EXPECT_EQ(sps.size(), 1u);
        return Frame{writes.at(1).addr, sps.at(0)};
    }();
    return f;
}

// The stores lp_Print makes above its field buffer on a call that builds no
// field: its own saved registers. Anything else there would be a field
// written past the buffer's end.
const std::set<std::uint32_t>& frame_store_pcs()
{
    static const std::set<std::uint32_t> pcs = [] {
        const Frame& f = frame();
        std::set<std::uint32_t> s;
        for (const auto& v : run_engine("", {}, f.buffer + 256, f.entry_sp).violations)
            if (v.write)
                s.insert(v.pc);
        return s;
    }();
    return pcs;
}

void expect_no_foreign_access(const Engine& e)
{
    const auto& saves = frame_store_pcs();
    const Frame& f = frame();
    for (const auto& v : e.violations) {
        const bool in_frame = v.addr >= f.buffer && v.addr < f.entry_sp;
        if (in_frame && !v.write)
            continue; // restoring the saved registers
        if (in_frame && saves.count(v.pc))
            continue;
        ADD_FAILURE() << (v.write ? "write" : "read") << " of " << std::hex << v.addr << " (" << v.size
                      << " bytes) at pc " << v.pc << (in_frame ? ": past the field buffer" : ": argument run");
    }
}

TEST(LpPrintFrame, FieldBufferLiesInTheEnginesOwnFrame)
{
    const Frame& f = frame();
    EXPECT_LE(f.buffer + 256, f.entry_sp);
    EXPECT_GE(f.buffer, f.entry_sp - 512);
    // The saved registers above the buffer: at least ra.
    EXPECT_FALSE(frame_store_pcs().empty());
}

struct Case {
    std::string format;
    std::vector<Arg> args; // exactly the words the format takes
    std::string text;      // what the UART receives
    bool halts = false;
};

Case fails(std::string format, std::vector<Arg> args, const std::string& before = {})
{
    return {std::move(format), std::move(args), fatal(before), true};
}

void check(const Case& c)
{
    SCOPED_TRACE("format \"" + shown(c.format) + "\"");
    const Frame& f = frame();
    const Engine e = run_engine(c.format, c.args, f.buffer + 256, f.entry_sp);
    ASSERT_EQ(e.result.reason, c.halts ? StopReason::halted : StopReason::returned)
        << "pc " << std::hex << e.result.pc << ", console \"" << shown(e.text) << "\"";
    EXPECT_EQ(shown(e.text), shown(c.text));
    ASSERT_FALSE(e.writes.empty());
    // The end-of-output marker: once, last, and never on the way to the stop.
    // (A "%c" of NUL is a marker of its own, made in the field buffer.)
    std::size_t markers = 0;
    for (const auto& w : e.writes)
        markers += w.is_marker() && w.addr != f.buffer;
    if (c.halts) {
        EXPECT_EQ(markers, 0u);
        EXPECT_EQ(e.writes.back().length, 24) << "the message goes as one run";
    } else {
        EXPECT_EQ(markers, 1u);
        EXPECT_TRUE(e.writes.back().is_marker());
    }
    expect_no_foreign_access(e);
}

TEST(LpPrint, DirectivesAndConversions)
{
    const Case cases[] = {
        {"", {}, ""},
        {"plain text", {}, "plain text"},
        // numbers
        {"%d", {0x80000000u}, "-2147483648"},
        {"%d", {0u}, "0"},
        {"%D", {0xFFFFFFFFu}, "-1"},
        {"%U", {0xFFFFFFFFu}, "4294967295"},
        {"%u", {0xFFFFFFFFu}, "4294967295"},
        {"%O", {0xFFFFFFFFu}, "37777777777"},
        {"%b", {0xFFFFFFFFu}, std::string(32, '1')},
        {"%b", {5u}, "101"},
        {"%o", {8u}, "10"},
        {"%08x", {0x80060000u}, "80060000"},
        {"%X", {0xBEEFu}, "BEEF"},
        {"%x", {0xBEEFu}, "beef"},
        {"[%5d]", {static_cast<std::uint32_t>(-42)}, "[  -42]"},
        {"[%-5d]", {static_cast<std::uint32_t>(-42)}, "[-42  ]"},
        {"[%05d]", {static_cast<std::uint32_t>(-42)}, "[-0042]"},
        {"[%-05d]", {static_cast<std::uint32_t>(-42)}, "[-42  ]"},
        {"%d %d %d %d %d", {1u, 2u, 3u, 4u, 5u}, "1 2 3 4 5"},
        // the one "l", directly after the percent sign
        {"[%ld]", {42u}, "[42]"},
        {"[%5ld]%d", {42u}, "[ld]42"},
        {"[%lld]%d", {42u}, "[ld]42"},
        {"[%l5d]", {42u}, "[   42]"},
        {"[%l-5d]", {42u}, "[42   ]"},
        {"[%-l5d]%d", {42u}, "[l5d]42"},
        // one "-", and the zero flag only after it
        {"[%0-5d]%d", {42u}, "[-5d]42"},
        {"[%--5d]%d", {42u}, "[-5d]42"},
        {"[%-005d]", {42u}, "[42   ]"},
        {"[%005d]", {42u}, "[00042]"},
        // precision read and ignored
        {"[%5.2d]", {42u}, "[   42]"},
        {"[%.d]", {42u}, "[42]"},
        {"[%.3s]", {std::string("abcdef")}, "[abcdef]"},
        {"[%-08.123x]", {0xABu}, "[ab      ]"},
        // width wraps modulo 2^32 and reads as signed
        {"[%4294967298d]", {42u}, "[42]"},
        {"[%2147483648d]", {42u}, "[42]"},
        {"[%-4294967295d]", {42u}, "[42]"},
        {"[%2147483648s]", {std::string("ab")}, "[ab]"},
        // characters
        {"[%3c]", {65u}, "[  A]"},
        {"[%-3c]", {65u}, "[A  ]"},
        {"[%03c]", {65u}, "[  A]"},
        {"%c", {0x12345641u}, "A"},
        {"%c", {0x141u}, "A"},
        {"[%c]", {0u}, "[]"},
        {"[%1c]", {0u}, "[]"},
        {"[%-c]", {0u}, "[]"},
        {"[%-1c]", {0u}, "[]"},
        {"[%2c]", {0u}, std::string("[ \0]", 4)},
        {"[%-2c]", {0u}, std::string("[\0 ]", 4)},
        // strings
        {"[%5s]", {std::string("ab")}, "[   ab]"},
        {"[%-5s]", {std::string("ab")}, "[ab   ]"},
        {"[%05s]", {std::string("ab")}, "[   ab]"},
        {"[%s]", {std::string("")}, "[]"},
        {"[%3s]", {std::string("")}, "[   ]"},
        {"[%s|%s]", {std::string("one"), std::string("two")}, "[one|two]"},
        // anything else in the place of the conversion letter
        {"%%", {}, "%"},
        {"%%%d", {7u}, "%7"},
        {"[%5%]", {}, "[%]"},
        {"[%q]", {}, "[q]"},
        {"%q%d", {7u}, "q7"},
        {"[%-08.3q]%d", {7u}, "[q]7"},
        {"[%\xE9]", {}, "[\xE9]"},
        // a format ending inside a directive ends the output there
        {"abc%", {}, "abc"},
        {"abc%l", {}, "abc"},
        {"abc%5", {}, "abc"},
        {"abc%-05.3", {}, "abc"},
        // every line feed gets its carriage return, wherever it comes from
        {"a\nb\n", {}, "a\n\rb\n\r"},
        {"[%c]", {10u}, "[\n\r]"},
        {"[%3c]", {10u}, "[  \n\r]"},
        {"[%s]", {std::string("x\ny")}, "[x\n\ry]"},
        {"[%c]", {13u}, "[\r]"},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(LpPrint, RunsAndFieldsUpTo256Characters)
{
    const std::string a256(256, 'a'), a257(257, 'a'), s256(256, 's'), s257(257, 's');
    const Case cases[] = {
        {a256, {}, a256},
        fails(a257, {}),
        fails("%d" + a257, {5u}, "5"),
        fails("%d\n" + a256 + "b", {5u}, "5"), // nothing of the refused run
        // the limits are per run and per field, not per call
        {std::string(100, 'r') + "%s" + a256, {s256}, std::string(100, 'r') + s256 + a256},
        {"%256d", {1u}, std::string(255, ' ') + "1"},
        {"%-256d", {1u}, "1" + std::string(255, ' ')},
        {"%0256d", {static_cast<std::uint32_t>(-1)}, "-" + std::string(254, '0') + "1"},
        fails("%257d", {1u}),
        fails("abc%300d", {1u}, "abc"),
        fails("[%4294967553d]", {42u}, "["),
        {"%256c", {65u}, std::string(255, ' ') + "A"},
        {"%-256c", {65u}, "A" + std::string(255, ' ')},
        fails("%257c", {65u}),
        {"%s", {s256}, s256},
        {"%256s", {std::string("ab")}, std::string(254, ' ') + "ab"},
        {"%-256s", {std::string("ab")}, "ab" + std::string(254, ' ')},
        fails("%s", {s257}),
        fails("%257s", {std::string("ab")}),
        fails("%10s", {std::string(300, 's')}),
        fails("ok %d, %s", {1u, s257}, "ok 1, "),
    };
    for (const auto& c : cases)
        check(c);
}

TEST(LpPrint, RefusedFieldIsNeverBuilt)
{
    // Nothing at all may be written into the buffer before the stop.
    const Frame& f = frame();
    const std::pair<std::string, std::vector<Arg>> refused[] = {
        {"%257d", {1u}},
        {"%0300x", {1u}},
        {"%-257d", {1u}},
        {"%257c", {65u}},
        {"%4294967553c", {65u}}, // 257 after wrapping
        {"%257s", {std::string("ab")}},
        {"%s", {std::string(257, 's')}},
        {"%10s", {std::string(300, 's')}},
    };
    for (const auto& [format, args] : refused) {
        SCOPED_TRACE(format);
        const Engine e = run_engine(format, args, f.buffer, f.entry_sp);
        ASSERT_EQ(e.result.reason, StopReason::halted);
        EXPECT_EQ(e.text, transcript::print_fatal);
        for (const auto& v : e.violations)
            if (v.write && !frame_store_pcs().count(v.pc))
                ADD_FAILURE() << "write of " << std::hex << v.addr << " at pc " << v.pc;
    }
}

TEST(LpPrint, NegativeWidthCharacterGoesAlone)
{
    // A width that wraps to a negative number passes the limit; the
    // character is then sent alone, as if no width were given.
    const Case cases[] = {
        {"[%2147483648c]", {65u}, "[A]"},
        {"[%-2147483648c]", {65u}, "[A]"},
        {"[%4294967295c]", {65u}, "[A]"},
        {"[%04294967286c]", {65u}, "[A]"},
        {"[%4294967295c]", {0u}, "[]"},
        {"[%4294967295c]%d", {66u, 7u}, "[B]7"},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(LpPrint, CharacterNulIsTheMarker)
{
    // Its one-character field is a run of one NUL, which the console drops.
    const Frame& f = frame();
    for (const char* format : {"[%c]", "[%1c]", "[%-c]", "[%-1c]"}) {
        const Engine e = run_engine(format, {0u}, f.buffer + 256, f.entry_sp);
        ASSERT_EQ(e.result.reason, StopReason::returned) << format;
        EXPECT_EQ(e.text, "[]") << format;
        ASSERT_EQ(e.writes.size(), 4u) << format; // "[", the field, "]", the marker
        EXPECT_EQ(e.writes[1].addr, f.buffer) << format;
        EXPECT_TRUE(e.writes[1].is_marker()) << format;
    }
}

TEST(LpPrint, LiteralTextGoesStraightFromTheFormatOneRunPerCall)
{
    const std::string format = "ab%5dcd%qef" + std::string(254, 'z') + "%%";
    const Frame& f = frame();
    const Engine e = run_engine(format, {42u}, f.buffer + 256, f.entry_sp);
    ASSERT_EQ(e.result.reason, StopReason::returned);
    struct Expected {
        std::uint32_t addr;
        std::int32_t length;
    };
    const std::uint32_t fmt = e.format;
    const std::vector<Expected> expected = {
        {fmt, 2},          // "ab"
        {f.buffer, 5},     // "   42"
        {fmt + 5, 2},      // "cd"
        {fmt + 8, 1},      // "q", from the format
        {fmt + 9, 256},    // "ef" and the 254 z's: one run
        {fmt + 266, 1},    // the second "%" of "%%"
        {fmt + 267, 0},    // the empty run before the NUL
    };
    ASSERT_EQ(e.writes.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(e.writes[i].addr, expected[i].addr) << "call " << i;
        EXPECT_EQ(e.writes[i].length, expected[i].length) << "call " << i;
    }
    EXPECT_TRUE(e.writes.back().is_marker());
}

} // namespace
} // namespace vestrel::test
