/*
 * Drives the Unicorn engine behind Board: memory and register access, hooks, and runs with their
 * stop reasons. Callbacks receive a pointer to the Board, its Hooks or one CodeHook, do their work
 * inside guard(), and end a run through Hooks::stop(), whose first caller decides what run()
 * reports. UART accesses are passed on to uart_ and memory accesses to watch_, so this code just
 * connects them to the engine. Hooks stay installed for the engine's lifetime; setting one again
 * or clearing a stop changes its entry instead.
 */
#include "engine.h"

#include "byte_order.h"
#include "mips.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>

namespace vestrel::board {

namespace {

// Board-side code below the kernel load address, where the loader never goes:
// the return trap and the cp0 probe (the boot monitor's stub is at 0x100).
constexpr std::uint32_t return_trap_addr = kseg0 + 0x800;
constexpr std::uint32_t probe_addr = kseg0 + 0x900;
constexpr std::uint32_t never_pc = 0x00000003; // unaligned: execution never stops "at" it
constexpr unsigned never_stop = ~0u;           // a stop hook's skip once cleared

// Throws, so inside a callback it may be reached only from a body run by guard().
void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

int uc_reg_id(int n)
{
    return UC_MIPS_REG_0 + n;
}

} // namespace

const char* cpu_model_name(CpuModel model)
{
    switch (model) {
    case CpuModel::mips74kf: return "74kf";
    case CpuModel::mips24kc: return "24kc";
    case CpuModel::mips4kc: return "4kc";
    }
    return "?";
}

// Tries the models through cpu_model_name(), so both functions share one spelling. An unknown or
// empty name gives nullopt.
std::optional<CpuModel> parse_cpu_model(const std::string& name)
{
    for (CpuModel m : {CpuModel::mips74kf, CpuModel::mips24kc, CpuModel::mips4kc})
        if (name == cpu_model_name(m))
            return m;
    return std::nullopt;
}

const char* stop_reason_name(StopReason reason)
{
    switch (reason) {
    case StopReason::stop_address: return "stop address";
    case StopReason::halted: return "halted";
    case StopReason::returned: return "returned";
    case StopReason::budget: return "instruction budget";
    case StopReason::exception: return "exception";
    case StopReason::error: return "error";
    }
    return "?";
}

enum HookKind { hook_trace, hook_stop, hook_return, hook_action };

struct Board::Hooks {
    // The user data of one Unicorn code hook. `board` leads the callback back to the trace,
    // registers and memory; `skip` and `hits` serve hook_stop, and `action` serves hook_action.
    struct CodeHook {
        Board* board;
        HookKind kind;
        std::uint32_t addr;
        unsigned skip = 0;
        unsigned hits = 0;
        std::function<void()> action;
    };
    // Entries are appended and not removed, and a deque does not move them when it grows, so the
    // pointers handed to Unicorn stay valid.
    std::deque<CodeHook> code_hooks;
    std::set<std::pair<int, std::uint32_t>> hooked;
    // Zero until watch_hook() installs the callback for loads and stores.
    uc_hook memory_hook = 0;

    std::vector<MemRange> profile_ranges; // sorted by begin
    std::vector<std::uint64_t> profile_counts;
    std::vector<MemRange> halt_ranges;

    // Per-run state.
    std::uint64_t count = 0;
    std::uint64_t budget = 0;
    // Start of the block entered last. run() resets it to an address no block can have, so the
    // first block of a run is not taken for a repeat.
    std::uint32_t last_block = never_pc;
    std::optional<StopReason> reason;
    std::uint32_t stop_pc = 0;
    std::string detail;

    // Later calls in the same run are ignored, which keeps the reason, pc and detail consistent
    // with each other until run() resets them.
    void stop(uc_engine* uc, StopReason r, std::uint32_t pc, std::string d = {}) noexcept
    {
        if (reason)
            return;
        reason = r;
        stop_pc = pc;
        detail = std::move(d);
        uc_emu_stop(uc);
    }

    // No exception may unwind through Unicorn's C frames: a hook that fails
    // stops the run, and the run reports why once uc_emu_start is back.
    template <class F>
    void guard(uc_engine* uc, F&& body) noexcept
    {
        const char* what = "unknown exception";
        try {
            body();
            return;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::uint32_t pc = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
        std::string d;
        try {
            d = std::string("board hook failed: ") + what;
        } catch (...) {
        }
        stop(uc, StopReason::error, pc, std::move(d));
    }

    bool halts_at(uc_engine* uc, std::uint32_t addr) const
    {
        // Outside the ranges given to detect_halts() a branch to itself is treated as ordinary
        // code. The word is fetched afresh, so code placed during the run is seen.
        for (const auto& r : halt_ranges)
            if (addr >= r.begin && addr < r.end) {
                std::uint8_t b[4];
                if (uc_mem_read(uc, physical(addr), b, 4) != UC_ERR_OK)
                    return false;
                return load_be32(b) == insn::halt_loop;
            }
        return false;
    }
};

Board::Board(BoardConfig config) : config_(config), hooks_(std::make_unique<Hooks>())
{
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_), "open");
    int model = UC_CPU_MIPS32_74KF;
    if (config_.cpu == CpuModel::mips24kc)
        model = UC_CPU_MIPS32_24KC;
    else if (config_.cpu == CpuModel::mips4kc)
        model = UC_CPU_MIPS32_4KC;
    // Must precede map_memory(), as Unicorn no longer accepts a model once the core has been
    // initialised.
    check(uc_ctl_set_cpu_model(uc_, model), "cpu model");
    map_memory();

    // Count executed instructions a block at a time: a hook per instruction
    // would slow a multi-megabyte decode to a crawl.
    uc_hook h;
    check(uc_hook_add(
              uc_, &h, UC_HOOK_BLOCK,
              reinterpret_cast<void*>(+[](uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
                  auto* hooks = static_cast<Hooks*>(user);
                  hooks->guard(uc, [&] {
                      const auto a = static_cast<std::uint32_t>(address);
                      // Whole blocks are counted, so the limit is approximate: at 98 of 100 a
                      // block of 6 still runs, and the stop comes at the next block with a count
                      // of 104.
                      if (hooks->budget != 0 && hooks->count >= hooks->budget) {
                          hooks->stop(uc, StopReason::budget, a);
                          return;
                      }
                      hooks->count += size / 4;
                      if (!hooks->profile_ranges.empty()) {
                          const auto& r = hooks->profile_ranges;
                          // The step back from upper_bound gives the last range starting at or
                          // before the block; where ranges overlap, the others are not looked at.
                          auto it = std::upper_bound(r.begin(), r.end(), a,
                                                     [](std::uint32_t x, const MemRange& m) { return x < m.begin; });
                          if (it != r.begin() && a < (--it)->end)
                              hooks->profile_counts[static_cast<std::size_t>(it - r.begin())] += size / 4;
                      }
                      // A halt loop's second turn starts a block at the branch
                      // holding just it and its delay slot: only a block of two
                      // instructions entered twice running is worth a read.
                      const bool again = a == hooks->last_block;
                      hooks->last_block = a;
                      if (again && size == 8 && hooks->halts_at(uc, a))
                          hooks->stop(uc, StopReason::halted, a);
                  });
              }),
              hooks_.get(), 1, 0),
          "block hook");
    // Exceptions are not delivered to guest code; the run ends and keeps the pc read at that
    // point.
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR,
                      reinterpret_cast<void*>(+[](uc_engine* uc, std::uint32_t intno, void* user) {
                          auto* hooks = static_cast<Hooks*>(user);
                          hooks->guard(uc, [&] {
                              std::uint32_t pc = 0;
                              uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
                              hooks->stop(uc, StopReason::exception, pc, "exception " + std::to_string(intno));
                          });
                      }),
                      hooks_.get(), 1, 0),
          "interrupt hook");
}

Board::~Board()
{
    // The engine goes first, while the members its callbacks point at still exist.
    if (uc_)
        uc_close(uc_);
}

void Board::map_memory()
{
    // RAM starts at physical 0 and must not reach the UART window, as Unicorn rejects overlapping
    // mappings.
    check(uc_mem_map(uc_, 0, config_.ram_size, UC_PROT_ALL), "map RAM");
    check(uc_mmio_map(
              uc_, uart_phys, uart_window,
              [](uc_engine* uc, std::uint64_t offset, unsigned size, void* user) -> std::uint64_t {
                  auto* b = static_cast<Board*>(user);
                  std::uint64_t value = 0;
                  // `value` stays 0 if the model throws; the guest then sees a zero while the run
                  // is being stopped.
                  b->hooks_->guard(uc, [&] { value = b->uart_.load(static_cast<std::uint32_t>(offset), size); });
                  return value;
              },
              this,
              [](uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
                  auto* b = static_cast<Board*>(user);
                  b->hooks_->guard(uc, [&] {
                      b->uart_.store(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
                  });
              },
              this),
          "map UART");
}

// Takes a CPU address and converts it, because RAM is mapped at its physical address. Memory hooks
// do not fire for host writes.
void Board::write(std::uint32_t addr, const void* data, std::size_t len)
{
    check(uc_mem_write(uc_, physical(addr), data, len), "write memory");
}

void Board::write32(std::uint32_t addr, std::uint32_t value)
{
    std::uint8_t b[4];
    store_be32(b, value);
    write(addr, b, 4);
}

std::vector<std::uint8_t> Board::read(std::uint32_t addr, std::size_t len) const
{
    std::vector<std::uint8_t> bytes(len);
    check(uc_mem_read(uc_, physical(addr), bytes.data(), len), "read memory");
    return bytes;
}

std::uint32_t Board::read32(std::uint32_t addr) const
{
    // The temporary vector lives until the end of the full expression, so the pointer is still
    // good while load_be32() reads from it.
    return load_be32(read(addr, 4).data());
}

void Board::fill(std::uint32_t addr, std::size_t len, std::uint8_t value)
{
    const std::vector<std::uint8_t> bytes(len, value);
    write(addr, bytes);
}

std::uint32_t Board::reg(int n) const
{
    std::uint32_t v = 0;
    check(uc_reg_read(uc_, uc_reg_id(n), &v), "read register");
    return v;
}

void Board::set_reg(int n, std::uint32_t value)
{
    check(uc_reg_write(uc_, uc_reg_id(n), &value), "write register");
}

std::uint32_t Board::pc() const
{
    std::uint32_t v = 0;
    check(uc_reg_read(uc_, UC_MIPS_REG_PC, &v), "read pc");
    return v;
}

// Executes the board's own code from begin up to, but not including, end. The word at end is
// overwritten with a nop, so callers must leave it free.
void Board::run_board_code(std::uint32_t begin, std::uint32_t end, const char* what)
{
    write32(end, insn::nop);
    const auto saved_budget = hooks_->budget;
    // These blocks pass through the block hook too; with a budget in force they could be stopped
    // halfway when run from inside a guest run.
    hooks_->budget = 0;
    check(uc_emu_start(uc_, begin, end, 0, 0), what);
    hooks_->budget = saved_budget;
}

// Works by running an mfc0 into k0, so k0 and pc are saved first and put back afterwards; the
// guest does not notice the detour.
std::uint32_t Board::read_cp0(int n)
{
    const std::uint32_t saved_k0 = reg(reg::k0), saved_pc = pc();
    write32(probe_addr, insn::mfc0(reg::k0, n));
    run_board_code(probe_addr, probe_addr + 4, "cp0 probe");
    const std::uint32_t value = reg(reg::k0);
    set_reg(reg::k0, saved_k0);
    check(uc_reg_write(uc_, UC_MIPS_REG_PC, &saved_pc), "restore pc");
    return value;
}

void Board::add_code_hook(std::uint32_t addr, int kind, std::uint32_t arg)
{
    // A repeated request resets skip and hits on the existing entry, which is how a stop is
    // re-armed for another run and how clear_stop() disables one.
    if (!hooks_->hooked.insert({kind, addr}).second) {
        for (auto& h : hooks_->code_hooks)
            if (h.kind == kind && h.addr == addr) {
                h.skip = arg;
                h.hits = 0;
            }
        return;
    }
    // The entry goes into the deque before the hook is added, because Unicorn is given the address
    // of that stored element.
    hooks_->code_hooks.push_back({this, static_cast<HookKind>(kind), addr, arg, 0, {}});
    uc_hook h;
    check(uc_hook_add(
              uc_, &h, UC_HOOK_CODE,
              reinterpret_cast<void*>(+[](uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
                  auto* ch = static_cast<Hooks::CodeHook*>(user);
                  Board& b = *ch->board;
                  const auto pc = static_cast<std::uint32_t>(address);
                  b.hooks_->guard(uc, [&] {
                      switch (ch->kind) {
                      case hook_trace: {
                          const std::uint32_t w = b.read32(pc);
                          if (insn::is_cache(w)) {
                              // The register is read as the instruction is about to execute, so
                              // base plus signed offset is the address it will act on.
                              const std::uint32_t base = b.reg(insn::cache_base(w));
                              b.trace_.push_back(
                                  {TraceEvent::cache,
                                   {insn::cache_op(w), base + static_cast<std::uint32_t>(insn::cache_offset(w))}});
                          } else if (insn::is_sync(w)) {
                              b.trace_.push_back({TraceEvent::sync, {}});
                          } // else: the traced code has since been overwritten
                          break;
                      }
                      case hook_stop:
                          // A cleared stop remains hooked and is passed over here. Otherwise the
                          // stop comes on pass skip + 1: the first pass for 0, the second for 1.
                          if (ch->skip != never_stop && ch->hits++ >= ch->skip)
                              b.hooks_->stop(uc, StopReason::stop_address, pc);
                          break;
                      case hook_return:
                          b.hooks_->stop(uc, StopReason::returned, pc);
                          break;
                      case hook_action:
                          if (ch->action)
                              ch->action();
                          break;
                      }
                  });
              }),
              &hooks_->code_hooks.back(), addr, addr),
          "code hook");
}

// Installs the load and store callback on first use and returns watch_ for the caller to
// configure. Runs on a board that asks for no watch are spared a callback per access.
MemoryWatch& Board::watch_hook()
{
    if (hooks_->memory_hook)
        return watch_;
    check(uc_hook_add(
              uc_, &hooks_->memory_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
              reinterpret_cast<void*>(+[](uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                                          std::int64_t, void* user) {
                  auto* b = static_cast<Board*>(user);
                  b->hooks_->guard(uc, [&] {
                      std::uint32_t pc = 0;
                      uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
                      b->watch_.observe({type == UC_MEM_WRITE, static_cast<std::uint32_t>(address),
                                         static_cast<std::uint32_t>(size), pc});
                  });
              }),
              this, 1, 0),
          "memory watch");
    return watch_;
}

void Board::trace_code(std::uint32_t begin, const std::vector<std::uint8_t>& code, bool halts_only)
{
    // The 64-bit sum cannot wrap; clamping keeps the end representable in 32 bits.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{begin} + code.size(), UINT32_MAX);
    detect_halts(begin, static_cast<std::uint32_t>(end));
    if (halts_only)
        return;
    // Scans the given bytes rather than memory, four at a time from begin, so ten bytes yield the
    // words at 0 and 4. The hook decodes the word again when it fires.
    for (std::uint32_t off = 0; off + 4 <= code.size(); off += 4) {
        const std::uint32_t w = load_be32(&code[off]);
        if (insn::is_cache(w) || insn::is_sync(w))
            add_code_hook(begin + off, hook_trace, 0);
    }
}

void Board::detect_halts(std::uint32_t begin, std::uint32_t end)
{
    auto& ranges = hooks_->halt_ranges;
    // Empty ranges and exact repeats are dropped, so tracing the same image again does not
    // lengthen the list each block check walks.
    if (begin >= end || std::any_of(ranges.begin(), ranges.end(), [&](const MemRange& r) {
            return r.begin == begin && r.end == end;
        }))
        return;
    ranges.push_back({begin, end});
}

std::vector<CacheOp> Board::cache_ops() const
{
    std::vector<CacheOp> ops;
    for (const auto& e : trace_)
        if (e.kind == TraceEvent::cache)
            ops.push_back(e.cache_op);
    return ops;
}

std::size_t Board::sync_count() const
{
    return static_cast<std::size_t>(
        std::count_if(trace_.begin(), trace_.end(), [](const TraceEvent& e) { return e.kind == TraceEvent::sync; }));
}

void Board::profile(std::vector<MemRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const MemRange& x, const MemRange& y) { return x.begin < y.begin; });
    hooks_->profile_ranges = std::move(ranges);
    // Counts restart at zero with each new set of ranges, and an empty set turns profiling off.
    hooks_->profile_counts.assign(hooks_->profile_ranges.size(), 0);
}

std::uint64_t Board::profile_count(const MemRange& range) const
{
    // Looks for the exact begin and end given to profile(), not for containment, and answers 0
    // when there is no such range.
    for (std::size_t i = 0; i < hooks_->profile_ranges.size(); ++i)
        if (hooks_->profile_ranges[i].begin == range.begin && hooks_->profile_ranges[i].end == range.end)
            return hooks_->profile_counts[i];
    return 0;
}

void Board::stop_at(std::uint32_t addr, unsigned skip)
{
    add_code_hook(addr, hook_stop, skip);
}

void Board::clear_stop(std::uint32_t addr)
{
    // Without an earlier stop_at() there is nothing to clear, and going on would install a hook
    // just to disable it. stop_at() can arm the address again later.
    if (hooks_->hooked.count({hook_stop, addr}))
        add_code_hook(addr, hook_stop, never_stop);
}

void Board::on_reach(std::uint32_t addr, std::function<void()> action)
{
    // Added with an empty action, which the callback tolerates; the loop then sets or replaces it.
    add_code_hook(addr, hook_action, 0);
    for (auto& h : hooks_->code_hooks)
        if (h.kind == hook_action && h.addr == addr)
            h.action = std::move(action);
}

// Gives an address that ends the run with `returned` when reached, for use as a return address.
// The nop is written on each call, since earlier guest code may have overwritten it.
std::uint32_t Board::return_trap()
{
    write32(return_trap_addr, insn::nop);
    add_code_hook(return_trap_addr, hook_return, 0);
    return return_trap_addr;
}

// Clears the per-run state first; hooks, traces and profile counts carry over from earlier runs. A
// max_instructions of 0 means no limit.
RunResult Board::run(std::uint32_t pc, std::uint64_t max_instructions)
{
    hooks_->count = 0;
    hooks_->budget = max_instructions;
    hooks_->last_block = never_pc;
    hooks_->reason.reset();
    hooks_->detail.clear();
    const uc_err err = uc_emu_start(uc_, pc, never_pc, 0, 0);
    RunResult r;
    r.instructions = hooks_->count;
    // No recorded reason means the engine came back by itself, for instance after a fetch from
    // unmapped memory; its own error text then becomes the detail.
    if (hooks_->reason) {
        r.reason = *hooks_->reason;
        r.pc = hooks_->stop_pc;
        r.detail = hooks_->detail;
    } else {
        r.reason = StopReason::error;
        r.pc = this->pc();
        r.detail = err != UC_ERR_OK ? uc_strerror(err) : "emulation ended";
    }
    // Leaves no limit behind for board code that executes between runs.
    hooks_->budget = 0;
    return r;
}

} // namespace vestrel::board
