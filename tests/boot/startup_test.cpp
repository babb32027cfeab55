// The entry: processor set-up, self-relocation, cache pass over the copy,
// static clear, stack pointer, and the registers it must pass through.
#include "boot_fixture.h"

#include "byte_order.h"
#include "cache_ops.h"
#include "lzma_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace vestrel::test {
namespace {

using board::BootMonitor;
using board::CacheOp;
using board::CpuModel;
using board::StopReason;
namespace mm = memory_map;

constexpr std::uint64_t budget = 50'000'000;

// Boots until the boot routine's first instruction.
Boot boot_to_main(const LinkedImage& image, const BootMonitor& monitor, CpuModel cpu,
                  const std::function<void(board::Board&)>& before = {})
{
    Boot b{make_board(image, monitor.load_addr, {cpu}), {}};
    b.board->stop_at(image.symbol("loader_main"));
    b.board->prepare_boot(image.raw, monitor);
    if (before)
        before(*b.board);
    b.result = b.board->enter(monitor, budget);
    return b;
}

std::vector<CacheOp> expected_copy_lines(std::uint32_t image_end)
{
    std::vector<CacheOp> ops;
    for (std::uint32_t l = mm::link_base; l != (image_end & ~(mm::cache_line - 1)); l += mm::cache_line) {
        ops.push_back({cache_op::hit_writeback_inv_d, l});
        ops.push_back({cache_op::hit_invalidate_i, l});
    }
    return ops;
}

// Offset in the image of the instruction after the position test's bal and its delay slot.
std::uint32_t after_position_test(const LinkedImage& image)
{
    for (std::uint32_t off = 0; off + 4 <= image.raw.size(); off += 4)
        if (load_be32(&image.raw[off]) == 0x04110001) // bal 1f
            return off + 8;
    ADD_FAILURE() << "no bal in startup";
    return 0;
}

// An image whose end lies `end_in_line` bytes into a cache line.
const LinkedImage& image_ending_in_line(std::uint32_t end_in_line)
{
    const std::uint32_t start = linked_image(random_bytes(1000, 1)).layout().payload_start;
    std::uint32_t n = 1000;
    while ((start + n) % 32 != end_in_line)
        ++n;
    return linked_image(random_bytes(n, 1));
}

class StartupTest : public ::testing::TestWithParam<CpuModel> {
protected:
    // The last line is partial, so the cache pass must stop short of it.
    const LinkedImage& image = image_ending_in_line(8);
    ImageLayout info = image.layout();
    void relocates_from_the_kernel_load_address(const LinkedImage& image, const ImageLayout& info);
};

TEST_P(StartupTest, RelocatesFromTheKernelLoadAddress)
{
    for (const LinkedImage* img : {&image_ending_in_line(0), &image_ending_in_line(8)}) {
        const LinkedImage& image = *img;
        const ImageLayout info = image.layout();
        SCOPED_TRACE(info.image_end);
        relocates_from_the_kernel_load_address(image, info);
    }
}

void StartupTest::relocates_from_the_kernel_load_address(const LinkedImage& image, const ImageLayout& info)
{
    BootMonitor monitor;
    auto b = boot_to_main(image, monitor, GetParam(), [&](board::Board& board) {
        board.fill(info.image_end, 32, 0xAA); // the static area, as junk
        board.write32(info.image_end + 32, 0x5EA1ED00);
    });
    ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
    auto& board = *b.board;

    EXPECT_EQ(board.pc(), image.symbol("loader_main"));
    EXPECT_EQ(board.read(mm::link_base, image.raw.size()), image.raw);

    // Data op before instruction op on every line of the copy, the partial
    // last line excluded, then exactly one sync.
    EXPECT_EQ(board.cache_ops(), expected_copy_lines(info.image_end));
    ASSERT_FALSE(board.trace().empty());
    EXPECT_EQ(board.trace().back().kind, board::TraceEvent::sync);
    EXPECT_EQ(board.sync_count(), 1u);

    EXPECT_EQ(board.read(info.image_end, 32), std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(board.read32(info.image_end + 32), 0x5EA1ED00u);
    EXPECT_EQ(board.reg(board::reg::sp), info.stack_top - 16);

    // ra holds the running address after the position test: in the loaded copy.
    const std::uint32_t after_bal = after_position_test(image);
    EXPECT_EQ(board.reg(board::reg::ra), mm::kernel_load_addr + after_bal);
}

TEST_P(StartupTest, InPlaceAtTheLinkBaseCopiesNothingAndDoesNoCacheWork)
{
    BootMonitor monitor;
    monitor.load_addr = mm::link_base;
    auto b = boot_to_main(image, monitor, GetParam(), [&](board::Board& board) {
        board.fill(info.image_end, 32, 0x55);
    });
    ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
    EXPECT_EQ(b.board->pc(), image.symbol("loader_main"));
    EXPECT_TRUE(b.board->trace().empty());
    EXPECT_EQ(b.board->read(info.image_end, 32), std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(b.board->reg(board::reg::sp), info.stack_top - 16);
    EXPECT_EQ(b.board->reg(board::reg::ra), mm::link_base + after_position_test(image));
}

TEST_P(StartupTest, OtherPlacementsOutsideTheImageRangeBehaveLikeTheLoadAddress)
{
    const std::uint32_t size = static_cast<std::uint32_t>(image.raw.size());
    for (std::uint32_t load : {mm::link_base - size, info.image_end, 0x80400000u}) {
        SCOPED_TRACE(load);
        BootMonitor monitor;
        monitor.load_addr = load;
        auto b = boot_to_main(image, monitor, GetParam());
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
        EXPECT_EQ(b.board->read(mm::link_base, size), image.raw);
        EXPECT_EQ(b.board->cache_ops(), expected_copy_lines(info.image_end));
        EXPECT_EQ(b.board->sync_count(), 1u);
        EXPECT_EQ(b.board->read(info.image_end, 32), std::vector<std::uint8_t>(32, 0));
        EXPECT_EQ(b.board->reg(board::reg::sp), info.stack_top - 16);
    }
}

TEST_P(StartupTest, PassesTheMonitorsRegistersThroughOnBothPaths)
{
    for (std::uint32_t load : {mm::kernel_load_addr, mm::link_base}) {
        SCOPED_TRACE(load);
        BootMonitor monitor;
        monitor.load_addr = load;
        monitor.a = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
        monitor.s = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        monitor.fp = 0x0F0F0F0F;
        monitor.gp = 0x12345678;
        monitor.k0 = 0x8BADF00D;
        monitor.k1 = 0xCAFEBABE;
        auto b = boot_to_main(image, monitor, GetParam());
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
        const auto& board = *b.board;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(board.reg(board::reg::a0 + i), monitor.a[static_cast<std::size_t>(i)]);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(board.reg(board::reg::s0 + i), monitor.s[static_cast<std::size_t>(i)]);
        EXPECT_EQ(board.reg(board::reg::fp), monitor.fp);
        EXPECT_EQ(board.reg(board::reg::gp), monitor.gp);
        EXPECT_EQ(board.reg(board::reg::k0), monitor.k0);
        EXPECT_EQ(board.reg(board::reg::k1), monitor.k1);
        // Nor t4-t7, v0/v1, t8/t9: startup uses only t0-t3 and at as scratch.
        for (int n : {2, 3, 12, 13, 14, 15, 24, 25})
            EXPECT_EQ(board.reg(n), 0xDEAD0000u | static_cast<std::uint32_t>(n)) << "register " << n;
    }
}

TEST_P(StartupTest, SetsUpCoprocessorZero)
{
    struct Case {
        std::uint32_t status, expected_status;
    };
    // Every bit the core keeps passes through; the table is exact where the
    // core implements all bits of the value given.
    const Case cases[] = {
        {0x0040FF01, 0x1040FF00},
        {0x00000004, 0x10000000},
        {0xFFFFFFFF, 0xFFFFFFE0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        BootMonitor monitor;
        monitor.status = c.status;
        monitor.compare = 0xFFFFFFFF; // no timer interrupt while the monitor's IE is set
        monitor.cause = 0;
        monitor.watchlo = 0x80060001;
        monitor.watchhi = 0x40000000;
        std::uint32_t held = 0;
        auto b = boot_to_main(image, monitor, GetParam(),
                              [&](board::Board& board) { held = board.read_cp0(board::cp0::status); });
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
        auto& board = *b.board;
        const std::uint32_t status = board.read_cp0(board::cp0::status);
        EXPECT_EQ(status, (held | 0x1000001F) ^ 0x1F);
        if (held == c.status)
            EXPECT_EQ(status, c.expected_status);
        else
            EXPECT_EQ(status & (held | 0x1000001Fu), c.expected_status & (held | 0x1000001Fu));
        EXPECT_EQ(board.read_cp0(board::cp0::cause) & ~0x0000FF00u, 0u); // IP bits are the hardware's
        EXPECT_EQ(board.read_cp0(board::cp0::watchlo), 0u);
        EXPECT_EQ(board.read_cp0(board::cp0::watchhi) & 0x40FF0FFFu, 0u);
        EXPECT_EQ(board.read_cp0(board::cp0::compare), 0u);
        // Count always reads 0 on the emulated core; its clear shows in the
        // write order test below.
    }
}

TEST_P(StartupTest, ClearsTheCauseBitsSoftwareCanSet)
{
    // IV, WP and IP1..IP0 on every core, DC from release 2 on. The monitor's
    // Status has interrupts off, so the software interrupts stay pending.
    BootMonitor monitor;
    monitor.cause = 0x08C00300;
    std::uint32_t held = 0;
    auto b = boot_to_main(image, monitor, GetParam(),
                          [&](board::Board& board) { held = board.read_cp0(board::cp0::cause); });
    ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
    ASSERT_EQ(held & 0x00C00300u, 0x00C00300u) << "the core did not keep the monitor's bits";
    EXPECT_EQ(b.board->read_cp0(board::cp0::cause), 0u);
}

// Every mtc0 of the code, as it runs from the load address: the register it
// writes and the value, in execution order.
struct Cp0Write {
    int reg;
    std::uint32_t value;
    bool operator==(const Cp0Write&) const = default;
};
void PrintTo(const Cp0Write& w, std::ostream* os)
{
    *os << "$" << std::dec << w.reg << " <- 0x" << std::hex << w.value << std::dec;
}

void trace_cp0_writes(board::Board& board, const LinkedImage& image, std::uint32_t load_addr,
                      std::vector<Cp0Write>& writes)
{
    const std::uint32_t code_end = image.symbol("payload_start") - mm::link_base;
    for (std::uint32_t off = 0; off < code_end; off += 4) {
        const std::uint32_t w = load_be32(&image.raw[off]);
        if ((w & 0xFFE007F8u) != 0x40800000u) // mtc0 rt, rd, select 0
            continue;
        const int rt = static_cast<int>((w >> 16) & 31), rd = static_cast<int>((w >> 11) & 31);
        board.on_reach(load_addr + off, [&board, &writes, rt, rd] { writes.push_back({rd, board.reg(rt)}); });
    }
}

TEST_P(StartupTest, WritesCoprocessorZeroOnceEachInTheSetUpOrder)
{
    // The watch pair and Cause (its pending-watch bit too) are cleared before
    // Status drops EXL and ERL, so no watch the monitor left deferred fires;
    // Count before Compare, since the Compare write clears the timer
    // interrupt and Count = Compare would raise it again.
    BootMonitor monitor;
    monitor.status = 0x0040FF00; // so the Status write differs from what it read
    std::vector<Cp0Write> writes;
    std::uint32_t status = 0, config = 0;
    auto b = boot_to_main(image, monitor, GetParam(), [&](board::Board& board) {
        status = board.read_cp0(board::cp0::status);
        config = board.read_cp0(board::cp0::config);
        trace_cp0_writes(board, image, monitor.load_addr, writes);
    });
    ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
    namespace c = board::cp0;
    const std::vector<Cp0Write> expected{
        {c::watchlo, 0}, {c::watchhi, 0},         {c::cause, 0},
        {c::status, (status | 0x1000001F) ^ 0x1F}, {c::config, (config & ~7u) | 3},
        {c::count, 0},   {c::compare, 0},
    };
    EXPECT_EQ(writes, expected);
}

TEST_P(StartupTest, SetsKseg0CacheableKeepingTheRestOfConfig)
{
    std::uint32_t reset_config = 0;
    {
        board::Board probe({GetParam()});
        reset_config = probe.read_cp0(board::cp0::config);
    }
    for (std::uint32_t k0 : {2u, 3u}) {
        SCOPED_TRACE(k0);
        BootMonitor monitor;
        monitor.config = (reset_config & ~7u) | k0;
        auto b = boot_to_main(image, monitor, GetParam());
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.result.detail;
        EXPECT_EQ(b.board->read_cp0(board::cp0::config), (reset_config & ~7u) | 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cores, StartupTest, ::testing::ValuesIn(boot_models),
                         [](const auto& info) { return board::cpu_model_name(info.param); });

TEST(ImageLayoutTest, PayloadMovesOnlyWhatFollowsIt)
{
    const auto a = linked_image(random_bytes(1000, 2)).layout();
    const auto b = linked_image(random_bytes(1000 + 64, 2)).layout();
    EXPECT_EQ(a.payload_start, b.payload_start);
    EXPECT_EQ(b.image_end - a.image_end, 64u);
    EXPECT_EQ(b.stack_top - a.stack_top, 64u);
    EXPECT_EQ(a.stack_top - a.image_end, mm::static_size + mm::stack_size);
    const auto& img = linked_image(random_bytes(1000, 2));
    EXPECT_EQ(img.symbol("startup"), mm::link_base);
    EXPECT_EQ(img.symbol("payload_remaining") - a.image_end, 0u);
    EXPECT_EQ(img.symbol("kernel_load_addr") - a.image_end, 28u);
    for (std::uint32_t n = lzma_min_payload; n < lzma_min_payload + 8; ++n) {
        const auto info = linked_image(random_bytes(n, 3)).layout();
        EXPECT_EQ(info.image_end % 4, 0u);
        EXPECT_EQ(info.stack_top % 8, 0u);
        EXPECT_GE(info.image_end - info.payload_start, n);
    }
}

TEST(ImageLayoutTest, RefusesAPayloadTooShortForTheHeaderAndStartBytes)
{
    try {
        link_image(default_loader_objects(), random_bytes(lzma_min_payload - 1, 4));
        FAIL() << "a payload one byte short linked";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("payload shorter than 18 bytes"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace vestrel::test
