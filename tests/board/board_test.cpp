// The board's own bookkeeping: where it sees a halt loop, how much of the
// console it keeps, what a failing hook does to a run, what its memory watch
// sees, and where it stops at the kernel's entry.
#include "board.h"
#include "memory_map.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace vestrel::test {
namespace {

using board::Board;
using board::StopReason;

constexpr std::uint32_t code_at = 0x80010000;
constexpr std::uint32_t b_self = 0x1000FFFF, nop = 0;

void place(Board& b, const std::vector<std::uint32_t>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        b.write32(code_at + static_cast<std::uint32_t>(4 * i), words[i]);
}

TEST(BoardHalts, AOneInstructionLoopHaltsAtItsBranchWhereverItIsEntered)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        bool watched;
        StopReason reason;
        std::uint32_t pc;
    } cases[] = {
        {"entered at the branch", {b_self, nop}, true, StopReason::halted, code_at},
        {"reached inside a block", {0x24080001, b_self, nop}, true, StopReason::halted, code_at + 4},
        // A two-instruction block that loops on itself but ends: not a halt.
        {"after a countdown", {0x24080064, 0x1500FFFF, 0x2508FFFF, b_self, nop}, true, StopReason::halted,
         code_at + 12},
        {"outside the watched code", {b_self, nop}, false, StopReason::budget, code_at},
    };
    for (const auto& c : cases) {
        Board b;
        place(b, c.code);
        if (c.watched)
            b.detect_halts(code_at, code_at + 0x1000);
        const auto r = b.run(code_at, 10'000);
        EXPECT_EQ(r.reason, c.reason) << c.name << ": " << board::stop_reason_name(r.reason);
        EXPECT_EQ(r.pc, c.pc) << c.name;
        if (c.reason == StopReason::halted) {
            EXPECT_LT(r.instructions, 400u) << c.name;
        }
    }
}

TEST(BoardConsole, KeepsTheLastStoresAndCountsThemAll)
{
    // Stores 0, 1, ... n-1 into THR, then parks.
    constexpr std::uint32_t n = 3 * board::Tail<std::string>::tail_limit + 5;
    Board b;
    place(b, {0x3C08B802, 0x24090000, 0x3C0A0000 | n >> 16, 0x354A0000 | (n & 0xFFFF), //
              0xAD090000, 0x25290001, 0x152AFFFD, nop, b_self, nop});
    b.detect_halts(code_at, code_at + 0x1000);
    std::uint64_t streamed = 0;
    b.uart().on_byte = [&](char) { ++streamed; };
    ASSERT_EQ(b.run(code_at, 10'000'000).reason, StopReason::halted);

    constexpr std::size_t limit = board::Tail<std::string>::tail_limit;
    EXPECT_EQ(streamed, n);
    EXPECT_EQ(b.uart().thr_store_count(), n);
    const auto stores = b.uart().thr_stores();
    ASSERT_EQ(stores.size(), limit);
    EXPECT_EQ(stores.front(), n - limit);
    EXPECT_EQ(stores.back(), n - 1);
    const std::string text = b.uart().text();
    ASSERT_EQ(text.size(), limit);
    EXPECT_EQ(static_cast<std::uint8_t>(text.back()), (n - 1) & 0xFF);
    EXPECT_EQ(b.uart().access_log(), std::string(limit, 'S'));
    EXPECT_EQ(b.uart().access_sizes(), std::vector<std::uint8_t>(limit, 4));
}

TEST(BoardHooks, AHookThatThrowsEndsTheRunWithAnError)
{
    // Stores one byte into THR, then parks.
    const std::vector<std::uint32_t> code = {0x3C08B802, 0x24090041, 0xA1090000, b_self, nop};
    struct Case {
        const char* name;
        std::function<void(Board&)> arm;
        std::string detail;
    } cases[] = {
        {"console callback", [](Board& b) { b.uart().on_byte = [](char) { throw std::bad_alloc(); }; },
         "bad_alloc"},
        {"action at an address",
         [](Board& b) { b.on_reach(code_at + 8, [] { throw std::runtime_error("no room left"); }); },
         "no room left"},
    };
    for (const auto& c : cases) {
        Board b;
        place(b, code);
        b.detect_halts(code_at, code_at + 0x1000);
        c.arm(b);
        const auto r = b.run(code_at, 10'000);
        EXPECT_EQ(r.reason, StopReason::error) << c.name;
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << c.name << ": " << r.detail;
        // The board is still whole: the next run goes to the park.
        b.uart().on_byte = nullptr;
        b.on_reach(code_at + 8, [] {});
        EXPECT_EQ(b.run(code_at, 10'000).reason, StopReason::halted) << c.name;
    }
}

TEST(BoardWatch, OneWatchChecksRecordsAndTracksTheSameAccesses)
{
    // Through the uncached alias of physical 0x20000: a store at +8, a store
    // at +0, a load at +4; then a store into THR; then parks.
    Board b;
    place(b, {0x3C08A002, 0xAD000008, 0xAD000000, 0x8D090004, 0x3C0AB802, 0xA1400000, b_self, nop});
    b.detect_halts(code_at, code_at + 0x1000);
    b.watch_memory({{0x80020000, 0x80020004}});   // cached alias: allows the store at +0 only
    b.record_accesses({{0x80020006, 0x80020008}}); // the load at +4 straddles into it
    b.track_lowest_write(0xA0020004, 0xA0021000);  // holds the load at +4, not the store at +0
    ASSERT_EQ(b.run(code_at, 1000).reason, StopReason::halted);

    // What was accessed; pc is left out: Unicorn reports the block's start.
    using Seen = std::vector<std::tuple<bool, std::uint32_t, std::uint32_t>>;
    auto seen = [](const std::vector<board::Access>& accesses) {
        Seen s;
        for (const auto& a : accesses)
            s.emplace_back(a.write, a.addr, a.size);
        return s;
    };
    EXPECT_EQ(seen(b.violations()), (Seen{{true, 0xA0020008, 4}, {false, 0xA0020004, 4}}));
    EXPECT_EQ(seen(b.accesses()), (Seen{{false, 0xA0020004, 4}}));
    EXPECT_EQ(b.lowest_write(), 0xA0020008u);
}

TEST(BoardBoot, RunToKernelEntryStopsOnceAtTheKernelWhereverTheImageIsLoaded)
{
    // Loads t9 with the kernel's address; the first time through, sets t8 to
    // it and jumps there; the second time through, parks.
    const std::vector<std::uint32_t> code = {0x3C198006, 0x13190003, nop, 0x03200008, 0x0320C021, b_self, nop};
    std::vector<std::uint8_t> image;
    for (std::uint32_t w : code)
        for (int shift = 24; shift >= 0; shift -= 8)
            image.push_back(static_cast<std::uint8_t>(w >> shift));
    const std::uint32_t kernel = memory_map::kernel_load_addr;
    for (std::uint32_t load : {kernel, 0x80100000u}) {
        SCOPED_TRACE(load);
        Board b;
        b.write(kernel, image); // the "kernel" is the same code
        b.detect_halts(kernel, kernel + 0x1000);
        board::BootMonitor monitor;
        monitor.load_addr = load;
        const auto r = b.run_to_kernel_entry(image, monitor, 1000);
        EXPECT_EQ(r.reason, StopReason::stop_address) << r.detail;
        EXPECT_EQ(r.pc, kernel);
        EXPECT_EQ(b.reg(board::reg::t8), kernel) << "stopped at the monitor's own entry";
        // The stop is gone: the kernel runs on to its park.
        const auto k = b.run(kernel, 1000);
        EXPECT_EQ(k.reason, StopReason::halted);
        EXPECT_EQ(k.pc, kernel + 20);
    }
}

} // namespace
} // namespace vestrel::test
