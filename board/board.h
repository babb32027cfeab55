// The emulated board: a big-endian MIPS32 core on Unicorn with RAM at physical
// 0, the SoC's 16550 UART at physical 0x18020000, and a boot monitor that loads
// an image and enters it. It observes what the loader does: UART traffic, cache
// operations and syncs, memory accesses outside allowed regions, the
// one-instruction halt loop, and the kernel entry.
//
// Unicorn models no caches, so cache maintenance is observed by tracing the
// `cache` and `sync` instructions of the code given to trace_code(). Hooks are
// kept to the loader's own code so a multi-megabyte boot stays fast; halt
// loops are found a block at a time and cost no hook of their own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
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

// MIPS o32 register numbers.
namespace reg {
inline constexpr int at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10, t3 = 11,
                     s0 = 16, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31;
}

// Coprocessor-0 registers by number (select 0).
namespace cp0 {
inline constexpr int count = 9, compare = 11, status = 12, cause = 13, config = 16, watchlo = 18, watchhi = 19;
}

// What a run keeps of a stream of events: the last tail_limit of them and how
// many there were, so a console that never stops costs a bounded amount.
template <class Seq>
class Tail {
public:
    static constexpr std::size_t tail_limit = 64 * 1024;
    void push(typename Seq::value_type v)
    {
        // Trim a whole tail at a time: amortised constant per event.
        if (held_.size() == 2 * tail_limit)
            held_.erase(held_.begin(), held_.begin() + tail_limit);
        held_.push_back(v);
        ++total_;
    }
    Seq last() const
    {
        return held_.size() <= tail_limit ? held_ : Seq(held_.end() - tail_limit, held_.end());
    }
    std::uint64_t total() const { return total_; }

private:
    Seq held_;
    std::uint64_t total_ = 0;
};

struct UartModel {
    // The last Tail::tail_limit words stored into THR, as stored (sign
    // extension visible), and how many stores there were in all.
    std::vector<std::uint32_t> thr_stores() const { return thr_.last(); }
    std::uint64_t thr_store_count() const { return thr_.total(); }
    // The console text: the low byte of each THR store of thr_stores().
    std::string text() const;
    // LSR loads answered so far.
    std::uint64_t lsr_loads = 0;
    // Scripted LSR answers, used in order; once empty, lsr_default answers.
    std::deque<std::uint32_t> lsr_script;
    std::uint32_t lsr_default = 0x60;
    // The last Tail::tail_limit UART accesses in order: 'L' for an LSR load,
    // 'S' for a THR store, 'o' for any other access (which the loader must
    // never make); and the size in bytes of each.
    std::string access_log() const { return log_.last(); }
    std::vector<std::uint8_t> access_sizes() const { return sizes_.last(); }
    // Called with each byte stored into THR (for live console output). May
    // throw: the run then stops with StopReason::error.
    std::function<void(char)> on_byte;

private:
    friend class Board;
    Tail<std::vector<std::uint32_t>> thr_;
    Tail<std::string> log_;
    Tail<std::vector<std::uint8_t>> sizes_;
};

struct CacheOp {
    std::uint32_t op;   // the 5-bit op field: 0x15 Hit_Writeback_Inv_D, 0x10 Hit_Invalidate_I
    std::uint32_t addr; // effective address
    bool operator==(const CacheOp&) const = default;
};

// A trace event: a cache op or a sync, in execution order.
struct TraceEvent {
    enum Kind { cache, sync } kind;
    CacheOp cache_op{};
    bool operator==(const TraceEvent&) const = default;
};

struct MemRange {
    std::uint32_t begin; // KSEG0/KSEG1/physical address, folded to physical
    std::uint32_t end;   // exclusive
};

struct Violation {
    bool write;
    std::uint32_t addr; // virtual address accessed
    std::uint32_t size;
    std::uint32_t pc;
};

// What the boot monitor leaves behind when it enters an image.
struct BootMonitor {
    std::uint32_t load_addr = 0x80060000;
    std::array<std::uint32_t, 4> a{0xA0A0A0A0, 0xA1A1A1A1, 0xA2A2A2A2, 0xA3A3A3A3};
    std::array<std::uint32_t, 8> s{0x50505050, 0x51515151, 0x52525252, 0x53535353,
                                   0x54545454, 0x55555555, 0x56565656, 0x57575757};
    std::uint32_t fp = 0xF0F0F0F0, gp = 0x6B6B6B6B, k0 = 0xC0C0C0C0, k1 = 0xC1C1C1C1;
    // Coprocessor 0 as a real monitor leaves it: kernel mode, interrupts off.
    std::uint32_t status = 0x10400000; // CU0, BEV
    std::optional<std::uint32_t> config; // unset: the core's reset value
    std::uint32_t cause = 0, watchlo = 0, watchhi = 0, count = 0x1234, compare = 0x5678;
};

enum class StopReason {
    stop_address, // reached an address given to stop_at()
    halted,       // spinning in a one-instruction loop
    returned,     // a call() came back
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

    // Memory watch: any load or store outside the allowed ranges (folded to
    // physical; UART MMIO is always allowed) is recorded. Costs speed: only
    // for tests that need it.
    void watch_memory(std::vector<MemRange> allowed);
    const std::vector<Violation>& violations() const { return violations_; }
    // Access record: every load and store that touches one of the ranges
    // (folded to physical), in execution order. Costs speed like the watch.
    struct Access {
        bool write;
        std::uint32_t addr; // virtual address accessed
        std::uint32_t size;
        bool operator==(const Access&) const = default;
    };
    void record_accesses(std::vector<MemRange> ranges);
    const std::vector<Access>& accesses() const { return accesses_; }
    // Lowest address written in [begin, end) since this call.
    void track_lowest_write(std::uint32_t begin, std::uint32_t end);
    std::optional<std::uint32_t> lowest_write() const { return lowest_write_; }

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

    // Calls a routine with o32 arguments (beyond four on the stack) and sp =
    // stack_pointer on entry less the outgoing argument area. Returns v0 in
    // `value` when the routine returns.
    struct CallResult {
        RunResult run;
        std::uint32_t value = 0;
    };
    CallResult call(std::uint32_t addr, const std::vector<std::uint32_t>& args, std::uint32_t stack_pointer,
                    std::uint64_t max_instructions);

    // Instructions executed in each range of code (virtual addresses, not
    // overlapping), counted a block at a time like the budget.
    void profile(std::vector<MemRange> ranges);
    std::uint64_t profile_count(const MemRange& range) const;

private:
    struct Hooks;
    void map_memory();
    void add_code_hook(std::uint32_t addr, int kind, std::uint32_t arg);

    BoardConfig config_;
    uc_struct* uc_ = nullptr;
    UartModel uart_;
    std::vector<TraceEvent> trace_;
    std::vector<Violation> violations_;
    std::vector<MemRange> allowed_;
    std::vector<MemRange> recorded_;
    std::vector<Access> accesses_;
    std::optional<std::uint32_t> lowest_write_;
    std::uint32_t low_begin_ = 0, low_end_ = 0;
    std::unique_ptr<Hooks> hooks_;
};

// Folds a KSEG0/KSEG1 address onto its physical address.
constexpr std::uint32_t physical(std::uint32_t addr)
{
    return addr >= 0x80000000u && addr < 0xC0000000u ? addr & 0x1FFFFFFFu : addr;
}

} // namespace vestrel::board
