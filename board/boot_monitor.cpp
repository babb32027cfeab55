// The boot monitor: loads the image, leaves registers and coprocessor 0 as a
// real monitor would, and jumps to the image's first byte.
#include "engine.h"
#include "mips.h"

namespace vestrel::board {

namespace {

// Board-side code below the kernel load address, where the loader never goes.
constexpr std::uint32_t stub_addr = kseg0 + 0x100;

// The monitor's last act before the jump: program coprocessor 0 through k0,
// then set k0 to the value it hands over.
std::vector<std::uint32_t> monitor_stub(const BootMonitor& monitor)
{
    std::vector<std::uint32_t> stub;
    auto set_cp0 = [&](int n, std::uint32_t v) {
        stub.insert(stub.end(), {insn::lui(reg::k0, v), insn::ori(reg::k0, v), insn::mtc0(reg::k0, n), insn::nop});
    };
    set_cp0(cp0::watchlo, monitor.watchlo);
    set_cp0(cp0::watchhi, monitor.watchhi);
    set_cp0(cp0::cause, monitor.cause);
    set_cp0(cp0::count, monitor.count);
    set_cp0(cp0::compare, monitor.compare);
    if (monitor.config)
        set_cp0(cp0::config, *monitor.config);
    set_cp0(cp0::status, monitor.status);
    stub.insert(stub.end(), {insn::lui(reg::k0, monitor.k0), insn::ori(reg::k0, monitor.k0)});
    return stub;
}

} // namespace

RunResult Board::boot(const std::vector<std::uint8_t>& image, const BootMonitor& monitor,
                      std::uint64_t max_instructions)
{
    prepare_boot(image, monitor);
    return enter(monitor, max_instructions);
}

RunResult Board::run_to_kernel_entry(const std::vector<std::uint8_t>& image, const BootMonitor& monitor,
                                     std::uint64_t max_instructions)
{
    // Loaded at the kernel's address, the image's first instruction is there too.
    const std::uint32_t entry = memory_map::kernel_load_addr;
    stop_at(entry, monitor.load_addr == entry ? 1 : 0);
    RunResult r = boot(image, monitor, max_instructions);
    clear_stop(entry);
    return r;
}

void Board::prepare_boot(const std::vector<std::uint8_t>& image, const BootMonitor& monitor)
{
    write(monitor.load_addr, image);

    for (int n = 1; n < 32; ++n)
        set_reg(n, 0xDEAD0000u | static_cast<std::uint32_t>(n)); // leftovers a loader must not rely on
    for (int i = 0; i < 4; ++i)
        set_reg(reg::a0 + i, monitor.a[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 8; ++i)
        set_reg(reg::s0 + i, monitor.s[static_cast<std::size_t>(i)]);
    set_reg(reg::fp, monitor.fp);
    set_reg(reg::gp, monitor.gp);
    set_reg(reg::k1, monitor.k1);

    const std::vector<std::uint32_t> stub = monitor_stub(monitor);
    for (std::size_t i = 0; i < stub.size(); ++i)
        write32(stub_addr + static_cast<std::uint32_t>(4 * i), stub[i]);
    run_board_code(stub_addr, stub_addr + static_cast<std::uint32_t>(4 * stub.size()), "boot monitor stub");
}

} // namespace vestrel::board
