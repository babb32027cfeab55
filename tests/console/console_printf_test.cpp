// The print call: the argument words reach the engine in call order from
// the call's own argument area, and the whole console stays within its
// stack allowance.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <iostream>

namespace vestrel::test {
namespace {

using board::StopReason;


struct Printed {
    board::RunResult result;
    std::string text;
    std::uint32_t entry_sp = 0; // console_printf's sp on entry
    std::uint32_t lowest_write = 0;
    std::vector<std::uint32_t> engine_args; // lp_Print's second argument, per call
    std::vector<board::Access> violations;
};

// Calls console_printf(format, args...) as the boot routine would, from the
// top of the loader's stack.
Printed print(const std::string& format, const std::vector<Arg>& args, bool watch_run = false)
{
    ConsoleBoard con;
    std::vector<std::uint32_t> words{con.put_text(format_area, format)};
    const auto arg_words = con.put_args(args);
    words.insert(words.end(), arg_words.begin(), arg_words.end());
    Printed p;
    const auto& sps = con.record_entry_sp("console_printf");
    std::vector<std::uint32_t> engine_args;
    con.board().on_reach(con.symbol("lp_Print"),
                         [&] { engine_args.push_back(con.board().reg(board::reg::a1)); });
    con.board().track_lowest_write(con.stack_top() - memory_map::stack_size, con.stack_top());
    if (watch_run) {
        // The words are not to be read: forbid the caller's argument area
        // after the format (the call itself spills a1-a3 there).
        const std::uint32_t sp = (con.stack_pointer() - std::max<std::uint32_t>(16, 4 * words.size())) & ~7u;
        con.watch_all_but({{sp + 4, sp + 4 * static_cast<std::uint32_t>(words.size())}});
    }
    p.result = con.call("console_printf", words).run;
    p.text = con.uart().text();
    p.entry_sp = sps.empty() ? 0 : sps.front();
    p.lowest_write = con.board().lowest_write().value_or(p.entry_sp);
    p.engine_args = engine_args;
    p.violations = con.board().violations();
    return p;
}

TEST(ConsolePrintf, HandsTheWordsOnInCallOrder)
{
    const struct Case {
        std::string format;
        std::vector<Arg> args;
        std::string text;
    } cases[] = {
        {"%d %d %d %d %d", {1u, 2u, 3u, 4u, 5u}, "1 2 3 4 5"},
        {"%x %x %x %x %x %x %x", {1u, 2u, 3u, 4u, 5u, 6u, 7u}, "1 2 3 4 5 6 7"},
        {"%%%d", {7u}, "%7"},
        {"%ld", {42u}, "42"},
        {"%ld %d", {42u, 7u}, "42 7"},
        {"%c", {0x141u}, "A"},
        {"%d %u", {0xFFFFFFFFu, 0xFFFFFFFFu}, "-1 4294967295"},
        {"[%s]", {std::string("a text")}, "[a text]"},
        {"%d", {1u, 2u, 3u}, "1"}, // words after the last one taken are ignored
        {"Starting kernel at %08x...\n\n", {memory_map::kernel_load_addr}, "Starting kernel at 80060000...\n\r\n\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.format));
        const Printed p = print(c.format, c.args);
        ASSERT_EQ(p.result.reason, StopReason::returned);
        EXPECT_EQ(shown(p.text), shown(c.text));
        // One engine call, given the call's own argument area (the home slot
        // of a1 and the stacked words above it), not a copy.
        EXPECT_EQ(p.engine_args, std::vector<std::uint32_t>{p.entry_sp + 4});
    }
}

TEST(ConsolePrintf, FormatWithoutDirectivesReadsNoWord)
{
    const Printed p = print("Decompressing kernel... ", {1u, 2u, 3u, 4u, 5u, 6u}, true);
    ASSERT_EQ(p.result.reason, StopReason::returned);
    EXPECT_EQ(p.text, "Decompressing kernel... ");
    for (const auto& v : p.violations)
        if (!v.write)
            ADD_FAILURE() << "read of argument word at " << std::hex << v.addr << " by pc " << v.pc;
}

TEST(ConsolePrintf, FatalStopNeverReturns)
{
    const Printed p = print("before %d " + std::string(257, 'x'), {3u});
    EXPECT_EQ(p.result.reason, StopReason::halted);
    EXPECT_EQ(p.text, "before 3" + transcript::print_fatal);
}

TEST(ConsolePrintf, DeepestCallChainStaysWithin512Bytes)
{
    // The widest fields, the longest runs, and the road to the fatal stop.
    const std::pair<std::string, std::vector<Arg>> heaviest[] = {
        {std::string(256, 'r'), {}},
        {"%256d", {1u}},
        {"%-0256d", {0x80000000u}},
        {"%256b", {0xFFFFFFFFu}},
        {"%256c", {65u}},
        {"%-256c", {65u}},
        {"%s", {std::string(256, 's')}},
        {"%-256s", {std::string("ab")}},
        {"%d %d %d %d %d %d %d %d", {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}},
        {"Starting kernel at %08x...\n\n", {memory_map::kernel_load_addr}},
        {std::string(257, 'r'), {}},
        {"%257d", {1u}},
    };
    std::uint32_t deepest = 0;
    std::string deepest_format;
    for (const auto& [format, args] : heaviest) {
        const Printed p = print(format, args);
        ASSERT_NE(p.entry_sp, 0u) << shown(format);
        ASSERT_TRUE(p.result.reason == StopReason::returned || p.result.reason == StopReason::halted)
            << shown(format);
        if (p.entry_sp - p.lowest_write > deepest) {
            deepest = p.entry_sp - p.lowest_write;
            deepest_format = format;
        }
    }
    std::cout << "console stack: " << deepest << " bytes below console_printf's entry sp at most, for \""
              << shown(deepest_format).substr(0, 40) << "\"\n";
    RecordProperty("console_stack_bytes", static_cast<int>(deepest));
    EXPECT_GT(deepest, 256u) << "the field buffer alone is 256 bytes: the tracker saw nothing";
    EXPECT_LE(deepest, 512u);
}

} // namespace
} // namespace vestrel::test
