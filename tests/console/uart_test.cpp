// The bottom of the console: uart_putc's polling and store, and console_write's
// output contract (the marker, line feeds, lengths that send nothing).
#include "console_fixture.h"

#include <gtest/gtest.h>

namespace vestrel::test {
namespace {

using board::StopReason;

std::string repeat(const std::string& s, std::size_t n)
{
    std::string r;
    for (std::size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

TEST(UartPutc, PollsThreBeforeAndAfterItsOneStore)
{
    // Only bit 5 counts: 0x40 (TEMT) and the receive/error bits keep it
    // waiting. Past the script LSR reads 0, so one poll too many hangs.
    struct Case {
        std::deque<std::uint32_t> lsr;
        std::string log;
    } cases[] = {
        {{0x20, 0x20}, "LSL"},
        {{0x60, 0x60}, "LSL"},
        {{0x00, 0x1F, 0x40, 0x20, 0x40, 0x1F, 0x00, 0x60}, "LLLLSLLLL"},
        {{0xDF, 0xFF, 0x9F, 0x5F, 0x20}, "LLSLLL"},
    };
    for (const auto& c : cases) {
        ConsoleBoard con;
        con.uart().lsr_script = c.lsr;
        con.uart().lsr_default = 0x00;
        const auto r = con.call("uart_putc", {0x41});
        EXPECT_EQ(r.run.reason, StopReason::returned) << c.log;
        EXPECT_EQ(con.uart().access_log(), c.log);
        EXPECT_EQ(con.uart().thr_stores(), std::vector<std::uint32_t>{0x41}) << c.log;
    }
}

TEST(UartPutc, StoresTheWordAsGiven)
{
    for (std::uint32_t word : {0x00000041u, 0xFFFFFF80u, 0x00000141u, 0x12345678u}) {
        ConsoleBoard con;
        ASSERT_EQ(con.call("uart_putc", {word}).run.reason, StopReason::returned);
        EXPECT_EQ(con.uart().thr_stores(), std::vector<std::uint32_t>{word});
    }
}

TEST(UartPutc, UartThatStopsBeingReadyHoldsTheCallForever)
{
    // No time-out: the call is still polling when the instruction bound runs out.
    struct Case {
        const char* name;
        std::deque<std::uint32_t> lsr;
        std::vector<std::uint32_t> stores;
    } cases[] = {
        {"never ready", {}, {}},
        {"ready once", {0x20}, {0x61}},
    };
    for (const auto& c : cases) {
        ConsoleBoard con;
        con.uart().lsr_script = c.lsr;
        con.uart().lsr_default = 0x00;
        const std::uint32_t text = con.put_text(text_area, "abc");
        const auto r = con.call("console_write", {text, 3}, 100'000);
        EXPECT_EQ(r.run.reason, StopReason::budget) << c.name;
        EXPECT_EQ(con.uart().thr_stores(), c.stores) << c.name;
        EXPECT_GT(con.uart().lsr_loads, 1000u) << c.name;
    }
}

TEST(ConsoleWrite, SendsEachRunByTheOutputContract)
{
    struct Case {
        std::string bytes;
        std::uint32_t length;
        std::vector<std::uint32_t> stores;
        std::uint32_t readable; // bytes from the start that it may read
    } cases[] = {
        {"abc", 0, {}, 0},
        {"abc", 0xFFFFFFFF, {}, 0},
        {"abc", 0x80000000, {}, 0},
        {std::string("\0abc", 4), 1, {}, 1}, // the marker, whatever follows it
        {"A", 1, {0x41}, 1},
        {"\n", 1, {0x0A, 0x0D}, 1},
        {std::string("\0\0", 2), 2, {0x00, 0x00}, 2},
        {std::string("a\0b", 3), 3, {0x61, 0x00, 0x62}, 3},
        {"a\r\nb", 4, {0x61, 0x0D, 0x0A, 0x0D, 0x62}, 4},
        {"\r", 1, {0x0D}, 1},
        {"\n\n", 2, {0x0A, 0x0D, 0x0A, 0x0D}, 2},
        {"\x80\xFF\x8A", 3, {0xFFFFFF80, 0xFFFFFFFF, 0xFFFFFF8A}, 3},
        {"abc", 2, {0x61, 0x62}, 2}, // no NUL needed, nothing read past the length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.bytes) + " length " + std::to_string(static_cast<std::int32_t>(c.length)));
        ConsoleBoard con;
        const std::uint32_t text = con.put_text(text_area, c.bytes);
        con.watch_all_but({{text_area, text_area + area_size}}, {{text, text + c.readable}});
        const auto r = con.call("console_write", {text, c.length});
        EXPECT_EQ(r.run.reason, StopReason::returned);
        EXPECT_EQ(con.uart().thr_stores(), c.stores);
        // Each character: LSR until THRE, one store, LSR until THRE again,
        // every access a whole word.
        EXPECT_EQ(con.uart().access_log(), repeat("LSL", c.stores.size()));
        EXPECT_EQ(con.uart().access_sizes(), std::vector<std::uint8_t>(con.uart().access_log().size(), 4));
        for (const auto& v : con.board().violations())
            ADD_FAILURE() << (v.write ? "write" : "read") << " of " << std::hex << v.addr << " at pc " << v.pc;
    }
}

} // namespace
} // namespace vestrel::test
