// Whole boots on the board: banner to hand-off, the two halts (a size of 0,
// all ones or past the room below the loader halts as a data error), cache
// maintenance over the kernel, and the state the kernel receives.
#include "bench_input.h"
#include "boot_fixture.h"
#include "byte_order.h"
#include "cache_ops.h"
#include "lzma_header.h"
#include "transcripts.h"

#include <gtest/gtest.h>

namespace vestrel::test {
namespace {

using board::BootMonitor;
using board::CacheOp;
using board::CpuModel;
using board::StopReason;
namespace mm = memory_map;

using transcript::banner;
using transcript::decoding_halt;
using transcript::properties_halt;

// The MIPS32 encodings, held apart from the header the loader is built with.
static_assert(cache_op::hit_writeback_inv_d == 0x15 && cache_op::hit_invalidate_i == 0x10);

// The kernel's lines, from the first to the last byte, each data op before its
// instruction op.
std::vector<CacheOp> kernel_lines(std::uint32_t size)
{
    std::vector<CacheOp> ops;
    const std::uint32_t last = (mm::kernel_load_addr + size - 1) & ~(mm::cache_line - 1);
    for (std::uint32_t l = mm::kernel_load_addr; l <= last; l += mm::cache_line) {
        ops.push_back({cache_op::hit_writeback_inv_d, l});
        ops.push_back({cache_op::hit_invalidate_i, l});
    }
    return ops;
}

class BootTest : public ::testing::TestWithParam<CpuModel> {};

TEST_P(BootTest, BootsAndHandsOverWithTheMonitorsRegisters)
{
    const auto kernel = random_kernel(20000, 1);
    const LinkedImage& image = image_for(kernel);
    BootMonitor monitor;
    monitor.a = {0x00000001, 0x87654321, 0xFFFFFFFF, 0x80001234};
    monitor.s = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    monitor.fp = 0xF00DF00D;
    monitor.gp = 0x13572468;
    monitor.k0 = 0x0BADCAFE;
    monitor.k1 = 0xDEADBEEF;
    Boot b = boot(image, monitor, {GetParam()});

    ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
    auto& board = *b.board;
    EXPECT_EQ(board.uart().text(), transcript::booted);
    EXPECT_EQ(board.read(mm::kernel_load_addr, kernel.size()), kernel);

    EXPECT_EQ(b.result.pc, mm::kernel_load_addr);
    EXPECT_EQ(board.reg(board::reg::t9), mm::kernel_load_addr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(board.reg(board::reg::a0 + i), monitor.a[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(board.reg(board::reg::s0 + i), monitor.s[static_cast<std::size_t>(i)]);
    EXPECT_EQ(board.reg(board::reg::fp), monitor.fp);
    EXPECT_EQ(board.reg(board::reg::gp), monitor.gp);
    EXPECT_EQ(board.reg(board::reg::k0), monitor.k0);
    EXPECT_EQ(board.reg(board::reg::k1), monitor.k1);
    const ImageLayout info = image.layout();
    EXPECT_EQ(board.reg(board::reg::sp), info.stack_top - 16);
    // ra as startup left it: its running address after the position test,
    // in the loaded copy. No return address into the loader.
    EXPECT_GE(board.reg(board::reg::ra), mm::kernel_load_addr);
    EXPECT_LT(board.reg(board::reg::ra), image.symbol("loader_main") - mm::link_base + mm::kernel_load_addr);

    // Still kernel mode, interrupts off; the boot routine wrote no cp0 register.
    EXPECT_EQ(board.read_cp0(board::cp0::status) & 0x1F, 0u);

    // After the header: cursor and count as the header left them.
    const StaticWords words = read_static_words(board, image);
    EXPECT_EQ(words.payload_cursor, info.payload_start + lzma_header_size);
    EXPECT_EQ(words.payload_remaining, info.image_end - info.payload_start - lzma_header_size);
    EXPECT_EQ(words.kernel_size, kernel.size());
    EXPECT_EQ(words.workspace, info.stack_top);
}

TEST_P(BootTest, FlushesExactlyTheKernelsLinesWithNoSyncAfter)
{
    for (std::uint32_t size : {1u, 32u, 33u, 64u, 65u, 512u, 513u, 300000u}) {
        SCOPED_TRACE(size);
        const auto kernel = random_kernel(size, size);
        Boot b = boot(image_for(kernel), {}, {GetParam()});
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
        // One sync, the relocation's; everything after it is the kernel loop.
        EXPECT_EQ(b.board->sync_count(), 1u);
        EXPECT_EQ(kernel_ops(*b.board), kernel_lines(size));
    }
}

INSTANTIATE_TEST_SUITE_P(Cores, BootTest, ::testing::ValuesIn(boot_models),
                         [](const auto& info) { return board::cpu_model_name(info.param); });

TEST(BootPropertiesTest, AcceptedPropertiesBootAndSplitCorrectly)
{
    // 0, 93, and 109: the image tool's default lc 1, lp 2, pb 2.
    for (const LzmaProperties c : {LzmaProperties{0, 0, 0}, LzmaProperties{3, 0, 2}, LzmaProperties{1, 2, 2}}) {
        SCOPED_TRACE(c.to_byte());
        const auto kernel = random_kernel(5000, 7);
        const LinkedImage& image = image_for(kernel, {c.lc, c.lp, c.pb, 1u << 16});
        Boot b = boot(image);
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
        EXPECT_EQ(b.board->read(mm::kernel_load_addr, kernel.size()), kernel);
        const StaticWords words = read_static_words(*b.board, image);
        EXPECT_EQ(words.lc, c.lc);
        EXPECT_EQ(words.lp, c.lp);
        EXPECT_EQ(words.pb, c.pb);
    }
}

TEST(BootPropertiesTest, TheLargestWorkspaceBootsOnlyWhereRamHoldsIt)
{
    // Properties 224: lc 8, lp 4, pb 4, a 12,590,296-byte workspace above
    // stack_top. A 32 MiB board cannot hold it; a 64 MiB one can.
    const auto kernel = random_kernel(3000, 9);
    const auto payload = make_payload(kernel, {8, 4, 4, 1u << 16});
    ASSERT_EQ(payload[0], 224);

    Boot small = boot(linked_image(payload));
    EXPECT_EQ(small.result.reason, StopReason::halted) << small.describe();
    EXPECT_EQ(small.board->uart().text(), banner + properties_halt);

    const LinkedImage& roomy = linked_image(payload, ram64_loader_objects());
    Boot big = boot(roomy, {}, {board::CpuModel::mips74kf, 64u << 20});
    ASSERT_EQ(big.result.reason, StopReason::stop_address) << big.describe();
    EXPECT_EQ(big.board->read(mm::kernel_load_addr, kernel.size()), kernel);
}

TEST(BootPropertiesTest, AnImageReachingPastRamTakesThePropertiesHalt)
{
    // Bytes after the stream are ignored by the decoder, so they can push
    // stack_top past the end of a 32 MiB board's RAM.
    auto payload = make_payload(random_kernel(2000, 8));
    payload.resize(payload.size() + (9u << 20), 0);
    const LinkedImage& image = linked_image(payload);
    ASSERT_GT(image.layout().stack_top, mm::ram_end);
    Boot b = boot(image, {}, {board::CpuModel::mips74kf, 64u << 20});
    EXPECT_EQ(b.result.reason, StopReason::halted) << b.describe();
    EXPECT_EQ(b.board->uart().text(), banner + properties_halt);
}

TEST(BootPropertiesTest, TheWorkspaceMayEndExactlyAtTheEndOfRam)
{
    // Padding after the stream moves stack_top: the lc + lp = 3 workspace
    // above it ends right at the end of RAM, then 8 bytes past it.
    const auto kernel = random_kernel(2000, 10);
    const auto stream = make_payload(kernel, {1, 2, 2, 1u << 16});
    const std::uint32_t fit = mm::ram_end - mm::workspace_bytes(3);
    const std::uint32_t top = linked_image(stream).layout().stack_top;
    struct Case {
        std::uint32_t past;
        bool boots;
    };
    for (const Case c : {Case{0, true}, Case{8, false}}) {
        SCOPED_TRACE(c.past);
        auto payload = stream;
        payload.resize(payload.size() + (fit - top) + c.past, 0);
        const LinkedImage& image = linked_image(payload);
        ASSERT_EQ(image.layout().stack_top + mm::workspace_bytes(3), mm::ram_end + c.past);
        Boot b = boot(image, {}, {board::CpuModel::mips74kf, mm::ram_size});
        if (c.boots) {
            ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
            EXPECT_EQ(b.board->uart().text(), transcript::booted);
            EXPECT_EQ(b.board->read(mm::kernel_load_addr, kernel.size()), kernel);
        } else {
            EXPECT_EQ(b.result.reason, StopReason::halted) << b.describe();
            EXPECT_EQ(b.board->uart().text(), banner + properties_halt);
        }
    }
}

TEST(BootPropertiesTest, PropertiesOf225AndAboveHaltBeforeDecoding)
{
    for (unsigned p : {LzmaProperties::byte_limit, 255u}) {
        SCOPED_TRACE(p);
        auto payload = make_payload(random_kernel(2000, 3));
        payload[0] = static_cast<std::uint8_t>(p);
        Boot b = boot(linked_image(payload));
        EXPECT_EQ(b.result.reason, StopReason::halted) << b.describe();
        EXPECT_EQ(b.board->uart().text(), banner + properties_halt);
        EXPECT_EQ(b.board->read32(mm::kernel_load_addr), load_be32(linked_image(payload).raw.data()))
            << "nothing decoded over the loaded image";
    }
}

TEST(BootFailureTest, DamagedStreamGivesTheDecodingHaltAndNoJump)
{
    auto payload = make_payload(random_kernel(4000, 5));
    payload.resize(payload.size() - 40); // the stream runs out before the kernel does
    Boot b = boot(linked_image(payload));
    EXPECT_EQ(b.result.reason, StopReason::halted) << b.describe();
    EXPECT_EQ(b.board->uart().text(), banner + decoding_halt);
    EXPECT_EQ(b.board->sync_count(), 1u);
    EXPECT_EQ(b.board->cache_ops().size(), expected_relocation_ops(linked_image(payload))) << "no kernel cache loop";
}

TEST(BootFailureTest, SizeFieldsHaltWithoutDecodingUnlessTheKernelFitsBelowTheLoader)
{
    // 0, the all-ones "unknown" and one byte past the room below the link base
    // halt; the whole room boots. The stream ends in a marker, so the largest
    // size costs no decoding beyond the kernel's 2000 bytes.
    struct Case {
        std::uint64_t size;
        bool boots;
    };
    const Case cases[] = {{0, false}, {mm::kernel_room, true}, {mm::kernel_room + 1ull, false}, {~0ull, false}};
    const auto kernel = random_kernel(2000, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto payload = make_payload_with_end_marker(kernel);
        store_lzma_size(payload, c.size);
        const LinkedImage& image = linked_image(payload);
        Boot b = boot(image);
        if (c.boots) {
            ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
            EXPECT_EQ(b.board->uart().text(), transcript::booted);
            EXPECT_EQ(b.board->read(mm::kernel_load_addr, kernel.size()), kernel);
            EXPECT_EQ(kernel_ops(*b.board), kernel_lines(mm::kernel_room)) << "every line up to the link base";
            continue;
        }
        EXPECT_EQ(b.result.reason, StopReason::halted) << b.describe();
        EXPECT_EQ(b.board->uart().text(), banner + decoding_halt);
        // The workspace was never filled: the decoder did not run.
        EXPECT_EQ(read_static_words(*b.board, image).workspace, 0u);
    }
}

TEST(BootSizeFieldTest, SizesAgainstTheStreamsContent)
{
    const auto kernel = random_kernel(6000, 11);
    {
        SCOPED_TRACE("smaller than the content");
        auto payload = make_payload(kernel);
        const std::uint32_t size = 4321;
        store_lzma_size(payload, size);
        Boot b = boot(linked_image(payload));
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
        EXPECT_EQ(b.board->uart().text(), transcript::booted);
        EXPECT_EQ(b.board->read(mm::kernel_load_addr, size),
                  std::vector<std::uint8_t>(kernel.begin(), kernel.begin() + size));
        EXPECT_EQ(kernel_ops(*b.board), kernel_lines(size));
    }
    {
        SCOPED_TRACE("larger than what the stream yields before its end marker; high half set");
        auto payload = make_payload_with_end_marker(kernel);
        const std::uint32_t size = 9000;
        store_lzma_size(payload, std::uint64_t{1} << 32 | size);
        Boot b = boot(linked_image(payload));
        ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
        EXPECT_EQ(b.board->uart().text(), transcript::booted);
        EXPECT_EQ(b.board->read(mm::kernel_load_addr, kernel.size()), kernel);
        EXPECT_EQ(kernel_ops(*b.board), kernel_lines(size));
    }
}

TEST(BootMemoryTest, TouchesNothingOutsideTheMemoryMap)
{
    for (CpuModel cpu : boot_models) {
        SCOPED_TRACE(board::cpu_model_name(cpu));
        const auto kernel = random_kernel(40000, 13);
        const LinkedImage& image = image_for(kernel);
        const ImageLayout info = image.layout();
        auto board = make_board(image, mm::kernel_load_addr, {cpu});
        const std::uint32_t ws = mm::workspace_bytes(1 + 2);
        const std::uint32_t loaded_end = mm::kernel_load_addr + static_cast<std::uint32_t>(image.raw.size());
        board->watch_memory({
            {mm::kernel_load_addr, std::max(loaded_end, mm::kernel_load_addr + static_cast<std::uint32_t>(kernel.size()))},
            {mm::link_base, info.stack_top - 16}, // image, static area, stack; never the 16 bytes below stack_top
            {info.stack_top, info.stack_top + ws},
        });
        const auto r = board->run_to_kernel_entry(image.raw, {}, boot_budget);
        ASSERT_EQ(r.reason, StopReason::stop_address) << r.detail;
        for (const auto& v : board->violations())
            ADD_FAILURE() << (v.write ? "write" : "read") << " of " << v.size << " at " << std::hex << v.addr
                          << " from pc " << v.pc;
    }
}

TEST(BootKernelTest, DemoKernelSeesTheHandOffFromInside)
{
    const auto kernel = demo_kernel();
    BootMonitor monitor;
    monitor.a = {0x12345678, 0x9ABCDEF0, 0x0, 0xFFFFFFFF};
    Boot b = boot(image_for(kernel), monitor);
    ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
    const std::string before = b.board->uart().text();
    b.board->trace_code(mm::kernel_load_addr, kernel, true);
    const auto k = b.board->run(mm::kernel_load_addr, 100000);
    EXPECT_EQ(k.reason, StopReason::halted) << k.detail;
    const std::string kernel_text = b.board->uart().text().substr(before.size());
    const ImageLayout info = image_for(kernel).layout();
    for (const std::string& value : {std::string("12345678"), std::string("9abcdef0"), std::string("00000000"),
                                     std::string("ffffffff"), std::string("80060000"), hex8(info.stack_top - 16)})
        EXPECT_NE(kernel_text.find(value), std::string::npos) << value << " missing from:\n" << kernel_text;
}

TEST(BootEndToEndTest, BootsAFewMegabytesOfTheToolchainMix)
{
    const auto kernel = bench::toolchain_mix(3u << 20);
    Boot b = boot(image_for(kernel), {}, {board::CpuModel::mips74kf, mm::ram_size});
    ASSERT_EQ(b.result.reason, StopReason::stop_address) << b.describe();
    EXPECT_EQ(b.board->uart().text(), transcript::booted);
    EXPECT_TRUE(b.board->read(mm::kernel_load_addr, kernel.size()) == kernel);
    EXPECT_EQ(kernel_ops(*b.board), kernel_lines(static_cast<std::uint32_t>(kernel.size())));
}

} // namespace
} // namespace vestrel::test
