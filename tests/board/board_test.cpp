// The board's own bookkeeping: where it sees a halt loop, how much of the
// console it keeps, and what a failing hook does to a run.
#include "board.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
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

} // namespace
} // namespace vestrel::test
