// The board's engine: a big-endian MIPS32 core on Unicorn with RAM at
// physical 0 and the UART's window mapped, memory and registers by any
// address, and runs that stop at an address, on a halt loop, when a budget
// is spent, on an exception or when a hook fails.
//
// Unicorn models no caches, so cache maintenance is observed by tracing the
// `cache` and `sync` instructions of the code given to trace_code(). Hooks are
// kept to the loader's own code so a multi-megabyte boot stays fast; halt
// loops are found a block at a time and cost no hook of their own.
#pragma once

#include "boot_monitor.h"
#include "memory_watch.h"
#include "uart.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace vestrel::board {

enum class CpuModel { mips74kf, mips24kc, mips4kc };
const char* cpu_model_name(CpuModel model);
// Accepts "74kf", "24kc", "4kc"; returns nullopt otherwise.
std::optional<CpuModel> parse_cpu_model(const std::string& name);

struct BoardConfig {
    CpuModel cpu = CpuModel::mips74kf;
    std::uint32_t ram_size = 64u << 20;
};

struct CacheOp {
    std::uint32_t op;   // the 5-bit op field, as in include/cache_ops.h
    std::uint32_t addr; // effective address
    bool operator==(const CacheOp&) const = default;
};

// A trace event: a cache op or a sync, in execution order.
struct TraceEvent {
    enum Kind { cache, sync } kind;
    CacheOp cache_op{};
    bool operator==(const TraceEvent&) const = default;
};

enum class StopReason {
    stop_address, // reached an address given to stop_at()
    halted,       // spinning in a one-instruction loop
    returned,     // came back to a return trap
    budget,       // instruction budget spent
    exception,    // the CPU took an exception
    error,        // Unicorn stopped with an error (unmapped fetch, ...), or a hook failed
};
const char* stop_reason_name(StopReason reason);

struct RunResult {
    StopReason reason = StopReason::error;
    std::uint32_t pc = 0;
    std::uint64_t instructions = 0; // executed in this run
    std::string detail;             // error text, exception number
};

class Board {
public:
    explicit Board(BoardConfig config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& config() const { return config_; }

    // Memory by any KSEG0/KSEG1 or physical address.
    void write(std::uint32_t addr, const void* data, std::size_t len);
    void write(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) { write(addr, bytes.data(), bytes.size()); }
    void write32(std::uint32_t addr, std::uint32_t value); // big-endian
    std::vector<std::uint8_t> read(std::uint32_t addr, std::size_t len) const;
    std::uint32_t read32(std::uint32_t addr) const;
    void fill(std::uint32_t addr, std::size_t len, std::uint8_t value);

    std::uint32_t reg(int n) const;
    void set_reg(int n, std::uint32_t value);
    std::uint32_t pc() const;
    // Reads a coprocessor-0 register by running mfc0 on the core.
    std::uint32_t read_cp0(int n);

    UartModel& uart() { return uart_; }

    // Traces cache/sync instructions and halt loops in the code that stands (or
    // will stand) at addr. Call for each place the code runs from. With
    // halts_only, only halt loops are detected: safe over data as well as code.
    void trace_code(std::uint32_t addr, const std::vector<std::uint8_t>& code, bool halts_only = false);
    // Detects halt loops (b . spinning) anywhere in [begin, end), virtual
    // addresses, whatever stands there now or later.
    void detect_halts(std::uint32_t begin, std::uint32_t end);
    const std::vector<TraceEvent>& trace() const { return trace_; }
    std::vector<CacheOp> cache_ops() const;
    std::size_t sync_count() const;

    // Stop when execution reaches addr for the (skip+1)-th time.
    void stop_at(std::uint32_t addr, unsigned skip = 0);
    // Runs action each time execution reaches addr, before that instruction:
    // at a routine's entry it sees the call's arguments. Replaces an earlier
    // action at the same address.
    void on_reach(std::uint32_t addr, std::function<void()> action);
    // An address for ra: a routine that returns to it ends the run with
    // StopReason::returned.
    std::uint32_t return_trap();

    // The memory watch (see MemoryWatch): costs speed, only for tests that need it.
    void watch_memory(std::vector<MemRange> allowed) { watch_hook().allow(std::move(allowed)); }
    const std::vector<Access>& violations() const { return watch_.violations(); }
    void record_accesses(std::vector<MemRange> ranges) { watch_hook().record(std::move(ranges)); }
    const std::vector<Access>& accesses() const { return watch_.accesses(); }
    void track_lowest_write(std::uint32_t begin, std::uint32_t end) { watch_hook().track_lowest_write(begin, end); }
    std::optional<std::uint32_t> lowest_write() const { return watch_.lowest_write(); }

    // Runs from pc for at most max_instructions.
    RunResult run(std::uint32_t pc, std::uint64_t max_instructions);

    // The boot monitor: places the image at monitor.load_addr, sets registers
    // and coprocessor 0 by running a stub, and enters the image's first byte.
    // The stub itself lives below 0x1000 and its instructions are not counted.
    RunResult boot(const std::vector<std::uint8_t>& image, const BootMonitor& monitor,
                   std::uint64_t max_instructions);
    // boot() in two steps, so a test can look at the core in between: the
    // monitor's work, then the jump to the image's first byte.
    void prepare_boot(const std::vector<std::uint8_t>& image, const BootMonitor& monitor);
    RunResult enter(const BootMonitor& monitor, std::uint64_t max_instructions)
    {
        return run(monitor.load_addr, max_instructions);
    }
    // boot() up to the kernel's entry: the first time execution reaches the
    // kernel load address other than by the monitor's own jump there. The stop
    // goes with it, so a later run() carries on into the kernel.
    RunResult run_to_kernel_entry(const std::vector<std::uint8_t>& image, const BootMonitor& monitor,
                                  std::uint64_t max_instructions);

    // Instructions executed in each range of code (virtual addresses, not
    // overlapping), counted a block at a time like the budget.
    void profile(std::vector<MemRange> ranges);
    std::uint64_t profile_count(const MemRange& range) const;

private:
    struct Hooks;
    void map_memory();
    void add_code_hook(std::uint32_t addr, int kind, std::uint32_t arg);
    // Undoes stop_at(addr): execution runs through addr from now on.
    void clear_stop(std::uint32_t addr);
    MemoryWatch& watch_hook();
    // Runs the board's own code in [begin, end) outside any run: no budget,
    // not counted.
    void run_board_code(std::uint32_t begin, std::uint32_t end, const char* what);

    BoardConfig config_;
    uc_struct* uc_ = nullptr;
    UartModel uart_;
    std::vector<TraceEvent> trace_;
    MemoryWatch watch_;
    std::unique_ptr<Hooks> hooks_;
};

} // namespace vestrel::board
