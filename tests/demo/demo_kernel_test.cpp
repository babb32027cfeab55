// The demo kernel on its own: entered at 0x80060000 with known registers, it
// must print them, keep the UART protocol, write no memory and park.
#include "inputs.h"

#include "board.h"
#include "memory_map.h"

#include <gtest/gtest.h>

namespace vestrel::test {
namespace {

TEST(DemoKernel, PrintsItsEntryRegistersAndParks)
{
    const std::vector<std::uint8_t> kernel = demo_kernel();
    for (const board::CpuModel cpu : {board::CpuModel::mips74kf, board::CpuModel::mips4kc}) {
        board::Board b({cpu});
        b.write(memory_map::kernel_load_addr, kernel);
        const std::uint32_t regs[][2] = {{board::reg::a0, 0x00000000}, {board::reg::a1, 0x89abcdef},
                                         {board::reg::a2, 0xfedcba98}, {board::reg::a3, 0x01234567},
                                         {board::reg::t9, memory_map::kernel_load_addr}, {board::reg::sp, 0x81cce9d0}};
        for (const auto& [r, v] : regs)
            b.set_reg(r, v);
        b.trace_code(memory_map::kernel_load_addr, kernel, true);
        // Only the UART may be touched: no stack, no data.
        b.watch_memory({{memory_map::kernel_load_addr, memory_map::kernel_load_addr + std::uint32_t(kernel.size())}});
        const board::RunResult r = b.run(memory_map::kernel_load_addr, 100'000);

        EXPECT_EQ(r.reason, board::StopReason::halted) << r.detail;
        const std::string text = b.uart().text();
        EXPECT_EQ(text, "Demo kernel running.\n\r"
                        "a0=00000000 a1=89abcdef a2=fedcba98 a3=01234567\n\r"
                        "t9=80060000 sp=81cce9d0\n\r"
                        "Demo kernel parked.\n\r");
        // Each character: wait for an empty holding register, store, wait again.
        std::string protocol;
        for (std::size_t i = 0; i < text.size(); ++i)
            protocol += "LSL";
        EXPECT_EQ(b.uart().access_log(), protocol);
        EXPECT_TRUE(b.violations().empty()) << "touched memory at 0x" << std::hex << b.violations()[0].addr;
        // The park is a one-instruction loop inside the kernel.
        EXPECT_GE(r.pc, memory_map::kernel_load_addr);
        EXPECT_LT(r.pc, memory_map::kernel_load_addr + kernel.size());
    }
}

TEST(DemoKernel, WaitsForTheTransmitterBeforeAndAfterEachStore)
{
    const std::vector<std::uint8_t> kernel = demo_kernel();
    board::Board b;
    b.write(memory_map::kernel_load_addr, kernel);
    b.trace_code(memory_map::kernel_load_addr, kernel, true);
    // Busy twice before the first store and three times after it.
    b.uart().lsr_script = {0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x60};
    b.run(memory_map::kernel_load_addr, 100'000);
    EXPECT_EQ(b.uart().access_log().substr(0, 10), "LLLSLLLLLS");
    EXPECT_EQ(b.uart().text().substr(0, 4), "Demo");
}

} // namespace
} // namespace vestrel::test
