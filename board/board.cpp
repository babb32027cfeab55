/*
 * Runs big-endian MIPS32 code on a Unicorn engine and reports what it did and why it stopped. The
 * constructor sets up the core, RAM, the UART window and the two hooks that count instructions and
 * catch exceptions; tracing, stops and memory watches add further hooks on request and take effect
 * on the runs that follow. Callbacks share state through the Hooks object and Board's own members,
 * and the first to ask for a stop fixes the result that run() hands back. prepare_boot() programs
 * coprocessor 0 by executing a small assembled stub, and call() passes arguments by the o32
 * convention.
 */
#include "board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace vestrel::board {

namespace {

constexpr std::uint32_t uart_phys = 0x18020000;
constexpr std::uint32_t uart_window = 0x1000;
// Offsets within the window of the two registers the model tells apart. Other offsets are logged
// as 'o'; loads from them read 0 and stores to them are dropped.
constexpr std::uint32_t thr_offset = 0x00;
constexpr std::uint32_t lsr_offset = 0x14;

// Board-side scratch code below the kernel load address, where the loader
// never goes: the boot monitor's stub, the call return trap and the cp0 probe.
constexpr std::uint32_t stub_addr = 0x80000100;
// The stub at 0x80000100 takes at most 30 words (seven cp0 writes of four, then two to set k0), so
// with its closing nop it ends at 0x8000017C, well short of this address.
constexpr std::uint32_t return_trap = 0x80000800;
constexpr std::uint32_t probe_addr = 0x80000900;
constexpr std::uint32_t never_pc = 0x00000003; // unaligned: execution never stops "at" it

// The branch offset counts words from the delay slot, so -1 lands on the branch itself.
constexpr std::uint32_t insn_halt_loop = 0x1000FFFF; // b . (beq $0,$0,-1)
constexpr std::uint32_t insn_nop = 0;

// Turns a Unicorn error into std::runtime_error, with `what` naming the step that failed. Code
// called from a hook may reach this too, which is one reason hook bodies run inside guard().
void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// Relies on Unicorn numbering the general registers consecutively, so n must be 0 to 31.
int uc_reg_id(int n)
{
    return UC_MIPS_REG_0 + n;
}

// rt goes in bits 16-20 and rd in bits 11-15, with the select field left 0. For example mtc0(26,
// 12) gives 0x409A6000.
std::uint32_t mtc0(int rt, int rd) { return 0x40800000u | rt << 16 | rd << 11; }
std::uint32_t mfc0(int rt, int rd) { return 0x40000000u | rt << 16 | rd << 11; }
// lui() and ori() both take the full 32-bit value and pick out their own half, so the pair called
// with the same v loads v. For v = 0x10400000 and register 26 they give 0x3C1A1040 and 0x375A0000.
std::uint32_t lui(int rt, std::uint32_t v) { return 0x3C000000u | rt << 16 | (v >> 16); }
std::uint32_t ori(int rt, std::uint32_t v) { return 0x34000000u | rt << 21 | rt << 16 | (v & 0xFFFF); }

} // namespace

// parse_cpu_model() compares against these strings, so changing one also changes the names it
// accepts.
const char* cpu_model_name(CpuModel model)
{
    switch (model) {
    case CpuModel::mips74kf: return "74kf";
    case CpuModel::mips24kc: return "24kc";
    case CpuModel::mips4kc: return "4kc";
    }
    return "?";
}

// The match is exact and case-sensitive: "74kf" is found, "74KF" gives nullopt. A new model has to
// be added to this list as well as to cpu_model_name(), or it would have a name that cannot be
// parsed.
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

// Keeps the low byte of each stored word, as the on_byte callback does: a word store of 0x141
// comes out as 'A'.
std::string UartModel::text() const
{
    const auto stores = thr_stores();
    std::string s;
    s.reserve(stores.size());
    for (std::uint32_t w : stores)
        s.push_back(static_cast<char>(w & 0xFF));
    return s;
}

// The kind is half of the key in Hooks::hooked, so one address can carry a hook of each kind at
// once.
enum HookKind { hook_trace, hook_stop, hook_return, hook_action };

// State the Unicorn callbacks work on. The block and interrupt hooks hold this object's raw
// address, so it must stay in place for as long as the engine is open.
struct Board::Hooks {
    struct CodeHook {
        Board* board;
        HookKind kind;
        std::uint32_t addr;
        // For hook_stop: how many passes over the address to let through, and how many have been
        // seen since the stop was last armed.
        unsigned skip = 0;
        unsigned hits = 0;
        std::function<void()> action;
    };
    // Unicorn keeps a pointer to each entry as the hook's user data. A deque leaves existing
    // elements where they are on push_back; a vector would move them when it grows and leave those
    // pointers dangling.
    std::deque<CodeHook> code_hooks;
    // Kind and address pairs already registered with Unicorn. Without this a second trace_code()
    // over the same code would record its cache operations twice.
    std::set<std::pair<int, std::uint32_t>> hooked;
    // Zero until the hook is installed; the methods that use these handles test them so that a
    // repeated call changes the settings without adding a second callback.
    uc_hook watch_hook = 0;
    uc_hook record_hook = 0;
    uc_hook low_hook = 0;

    std::vector<MemRange> profile_ranges; // sorted by begin
    // Runs parallel to profile_ranges by index, so the two have to be replaced together, as
    // profile() does.
    std::vector<std::uint64_t> profile_counts;
    // Where a branch to itself counts as a halt. Elsewhere such a loop spins until the budget or
    // another hook ends the run.
    std::vector<MemRange> halt_ranges;

    // Per-run state.
    std::uint64_t count = 0;
    // Zero means no limit.
    std::uint64_t budget = 0;
    std::uint32_t last_block = never_pc;
    std::optional<StopReason> reason;
    std::uint32_t stop_pc = 0;
    std::string detail;

    // The first reason wins. uc_emu_stop() is only a request made from inside a callback, so a
    // later hook of the same run must not overwrite the reason, pc and detail already noted.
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
        // Building the message can itself run out of memory. This function is noexcept, so that
        // exception has to end here; the run then still stops, with an empty detail.
        try {
            d = std::string("board hook failed: ") + what;
        } catch (...) {
        }
        stop(uc, StopReason::error, pc, std::move(d));
    }

    // Reads the word from memory at the moment of asking, so code that was copied or rewritten
    // during the run is judged as it stands now. A failed read counts as no halt.
    bool halts_at(uc_engine* uc, std::uint32_t addr) const
    {
        for (const auto& r : halt_ranges)
            if (addr >= r.begin && addr < r.end) {
                std::uint8_t b[4];
                if (uc_mem_read(uc, physical(addr), b, 4) != UC_ERR_OK)
                    return false;
                return (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]) ==
                       insn_halt_loop;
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
    // Has to come before map_memory(): Unicorn builds the core on first real use and refuses to
    // change the model after that.
    check(uc_ctl_set_cpu_model(uc_, model), "cpu model");
    map_memory();

    // Count executed instructions a block at a time: a hook per instruction
    // would slow a multi-megabyte decode to a crawl.
    uc_hook h;
    // The closing 1, 0 are the begin and end of the hooked range; a begin above the end makes
    // Unicorn call the hook for every address.
    check(uc_hook_add(
              uc_, &h, UC_HOOK_BLOCK,
              reinterpret_cast<void*>(+[](uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
                  auto* hooks = static_cast<Hooks*>(user);
                  hooks->guard(uc, [&] {
                      const auto a = static_cast<std::uint32_t>(address);
                      // Tested on block entry, before the block is counted, so a run can overshoot
                      // by part of a block. With a budget of 10 and a count of 8, a block of 5
                      // still runs; the next one stops the run with a count of 13.
                      if (hooks->budget != 0 && hooks->count >= hooks->budget) {
                          hooks->stop(uc, StopReason::budget, a);
                          return;
                      }
                      hooks->count += size / 4;
                      if (!hooks->profile_ranges.empty()) {
                          const auto& r = hooks->profile_ranges;
                          // Finds the first range that begins after the block, then steps back to
                          // the last one beginning at or before it. With ranges 0x100-0x200 and
                          // 0x300-0x400, a block at 0x180 is credited to the first, and one at
                          // 0x250 steps back to the first, lies past its end and is credited to
                          // none. The whole block goes to the range holding its first address.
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
                      // Take a halt branch at 0x1010 reached in a block that starts at 0x1000. The
                      // first turn belongs to that block, the second enters a block at 0x1010 and
                      // is remembered, and the third finds the same address again and stops.
                      if (again && size == 8 && hooks->halts_at(uc, a))
                          hooks->stop(uc, StopReason::halted, a);
                  });
              }),
              hooks_.get(), 1, 0),
          "block hook");
    // An exception ends the run instead of entering a guest handler. The number in the detail is
    // the one Unicorn passes to the hook.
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
    // Closing in the destructor's body means the engine is gone before hooks_ and the other
    // members its callbacks point at are destroyed.
    if (uc_)
        uc_close(uc_);
}

void Board::map_memory()
{
    // Unicorn wants the size in multiples of 4 KiB, and RAM must end at or below uart_phys or
    // mapping the UART over it fails.
    check(uc_mem_map(uc_, 0, config_.ram_size, UC_PROT_ALL), "map RAM");
    check(uc_mmio_map(
              uc_, uart_phys, uart_window,
              [](uc_engine* uc, std::uint64_t offset, unsigned size, void* user) -> std::uint64_t {
                  auto* b = static_cast<Board*>(user);
                  std::uint64_t value = 0;
                  b->hooks_->guard(uc, [&] {
                      UartModel& uart = b->uart_;
                      // The width is logged for every access, before the offset is looked at, so
                      // sizes_ and log_ gain one entry each per access.
                      uart.sizes_.push(static_cast<std::uint8_t>(size));
                      if (offset != lsr_offset) {
                          uart.log_.push('o');
                          return;
                      }
                      uart.log_.push('L');
                      ++uart.lsr_loads;
                      // Scripted values are used up one per load, after which the default repeats.
                      // With a script of 1, 2 and a default of 3, successive loads read 1, 2, 3,
                      // 3.
                      if (uart.lsr_script.empty()) {
                          value = uart.lsr_default;
                          return;
                      }
                      value = uart.lsr_script.front();
                      uart.lsr_script.pop_front();
                  });
                  return value;
              },
              this,
              [](uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
                  auto* b = static_cast<Board*>(user);
                  b->hooks_->guard(uc, [&] {
                      UartModel& uart = b->uart_;
                      uart.sizes_.push(static_cast<std::uint8_t>(size));
                      if (offset != thr_offset) {
                          uart.log_.push('o');
                          return;
                      }
                      uart.log_.push('S');
                      // The stored value is kept at full width here; the callback below gets just
                      // the low byte. If that callback throws, guard() ends the run with an error.
                      uart.thr_.push(static_cast<std::uint32_t>(value));
                      if (uart.on_byte)
                          uart.on_byte(static_cast<char>(value & 0xFF));
                  });
              },
              this),
          "map UART");
}

// Goes straight to memory without firing the memory hooks, so data placed by the host does not
// show up as a violation or a recorded access.
void Board::write(std::uint32_t addr, const void* data, std::size_t len)
{
    check(uc_mem_write(uc_, physical(addr), data, len), "write memory");
}

// Bytes are laid out most significant first whatever the host's order: 0x1000FFFF is stored as 10
// 00 FF FF.
void Board::write32(std::uint32_t addr, std::uint32_t value)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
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
    const auto b = read(addr, 4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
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

// Gets the value by executing an mfc0 into k0 at the probe address, then puts k0 and pc back so
// that the guest state looks untouched. Reads select 0 of register n.
std::uint32_t Board::read_cp0(int n)
{
    const std::uint32_t saved_k0 = reg(reg::k0), saved_pc = pc();
    write32(probe_addr, mfc0(reg::k0, n));
    write32(probe_addr + 4, insn_nop);
    const auto saved_budget = hooks_->budget;
    // The block hook fires for the probe as well and would stop it if the count had already
    // reached the budget. run() leaves the budget at 0, so this matters when a callback asks for a
    // cp0 value during a run.
    hooks_->budget = 0;
    check(uc_emu_start(uc_, probe_addr, probe_addr + 4, 0, 0), "cp0 probe");
    hooks_->budget = saved_budget;
    const std::uint32_t value = reg(reg::k0);
    set_reg(reg::k0, saved_k0);
    check(uc_reg_write(uc_, UC_MIPS_REG_PC, &saved_pc), "restore pc");
    return value;
}

// For a pair of kind and address seen before, this re-arms the existing entry with the new arg and
// a fresh hit count. `arg` has a meaning for hook_stop alone.
void Board::add_code_hook(std::uint32_t addr, int kind, std::uint32_t arg)
{
    if (!hooks_->hooked.insert({kind, addr}).second) {
        for (auto& h : hooks_->code_hooks)
            if (h.kind == kind && h.addr == addr) {
                h.skip = arg;
                h.hits = 0;
            }
        return;
    }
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
                          // Opcode 0x2F is CACHE. Its offset is signed: with a base of 0x80001000,
                          // a field of 0xFFE0 is -32 and gives 0x80000FE0.
                          if ((w >> 26) == 0x2F) {
                              const auto offset = static_cast<std::int16_t>(w & 0xFFFF);
                              const std::uint32_t base = b.reg(static_cast<int>((w >> 21) & 0x1F));
                              b.trace_.push_back({TraceEvent::cache,
                                                  {(w >> 16) & 0x1F, base + static_cast<std::uint32_t>(offset)}});
                          } else if ((w & 0xFFFFF83F) == 0x0000000F) {
                              b.trace_.push_back({TraceEvent::sync, {}});
                          } // else: the traced code has since been overwritten
                          break;
                      }
                      case hook_stop:
                          // With skip = 1 the first pass compares 0 with 1 and goes on; the second
                          // compares 1 with 1 and stops before the instruction executes.
                          if (ch->hits++ >= ch->skip)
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

void Board::trace_code(std::uint32_t begin, const std::vector<std::uint8_t>& code, bool halts_only)
{
    // Added in 64 bits and then clamped, as code near the top of the address space would otherwise
    // wrap: 0xFFFFFFF0 plus 0x20 becomes 0xFFFFFFFF, not 0x10.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{begin} + code.size(), UINT32_MAX);
    detect_halts(begin, static_cast<std::uint32_t>(end));
    if (halts_only)
        return;
    // Looks at the bytes passed in, not at board memory, so it can be called before the code is in
    // place. Data that happens to look like a cache or sync instruction costs a hook that fires
    // only if it is executed. A trailing partial word is ignored.
    for (std::uint32_t off = 0; off + 4 <= code.size(); off += 4) {
        const std::uint32_t w = std::uint32_t{code[off]} << 24 | std::uint32_t{code[off + 1]} << 16 |
                                std::uint32_t{code[off + 2]} << 8 | code[off + 3];
        const bool is_cache = (w >> 26) == 0x2F;
        // The mask leaves out bits 6-10, the sync type, so each variant of sync matches.
        const bool is_sync = (w & 0xFFFFF83F) == 0x0000000F;
        if (is_cache || is_sync)
            add_code_hook(begin + off, hook_trace, 0);
    }
}

void Board::detect_halts(std::uint32_t begin, std::uint32_t end)
{
    auto& ranges = hooks_->halt_ranges;
    if (begin >= end || std::any_of(ranges.begin(), ranges.end(), [&](const MemRange& r) {
            return r.begin == begin && r.end == end;
        }))
        return;
    ranges.push_back({begin, end});
}

// In execution order. run() does not clear trace_, so the operations of successive runs add up.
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
    // The block hook's binary search depends on this order.
    std::sort(ranges.begin(), ranges.end(), [](const MemRange& x, const MemRange& y) { return x.begin < y.begin; });
    hooks_->profile_ranges = std::move(ranges);
    hooks_->profile_counts.assign(hooks_->profile_ranges.size(), 0);
}

// The range must match one given to profile() at both ends. An unknown range gives 0, just like
// one that was not entered.
std::uint64_t Board::profile_count(const MemRange& range) const
{
    for (std::size_t i = 0; i < hooks_->profile_ranges.size(); ++i)
        if (hooks_->profile_ranges[i].begin == range.begin && hooks_->profile_ranges[i].end == range.end)
            return hooks_->profile_counts[i];
    return 0;
}

void Board::stop_at(std::uint32_t addr, unsigned skip)
{
    add_code_hook(addr, hook_stop, skip);
}

void Board::on_reach(std::uint32_t addr, std::function<void()> action)
{
    add_code_hook(addr, hook_action, 0);
    // The hook is registered first and its action filled in afterwards; at most one entry matches,
    // since add_code_hook() keeps the pair unique, so moving the action inside the loop is sound.
    for (auto& h : hooks_->code_hooks)
        if (h.kind == hook_action && h.addr == addr)
            h.action = std::move(action);
}

void Board::watch_memory(std::vector<MemRange> allowed)
{
    // The installed callback reads allowed_ on each access, so a later call just swaps the list.
    // Violations already noted are kept.
    allowed_ = std::move(allowed);
    if (hooks_->watch_hook)
        return;
    check(uc_hook_add(
              uc_, &hooks_->watch_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
              reinterpret_cast<void*>(+[](uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                                          std::int64_t, void* user) {
                  auto* b = static_cast<Board*>(user);
                  b->hooks_->guard(uc, [&] {
                      const std::uint32_t p = physical(static_cast<std::uint32_t>(address));
                      if (p >= uart_phys && p < uart_phys + uart_window)
                          return;
                      // An access must fit whole into one range: four bytes at 0x0FFE are refused
                      // by a range ending at 0x1000 even when another begins there. Both sides are
                      // compared as physical addresses.
                      for (const auto& r : b->allowed_)
                          if (p >= physical(r.begin) && p + static_cast<std::uint32_t>(size) <= physical(r.end))
                              return;
                      std::uint32_t pc = 0;
                      uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
                      // Keeps the first 64 violations, so a loop that strays cannot grow the list
                      // without end.
                      if (b->violations_.size() < 64)
                          b->violations_.push_back({type == UC_MEM_WRITE, static_cast<std::uint32_t>(address),
                                                    static_cast<std::uint32_t>(size), pc});
                  });
              }),
              this, 1, 0),
          "memory watch");
}

void Board::record_accesses(std::vector<MemRange> ranges)
{
    recorded_ = std::move(ranges);
    accesses_.clear();
    if (hooks_->record_hook)
        return;
    check(uc_hook_add(
              uc_, &hooks_->record_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
              reinterpret_cast<void*>(+[](uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                                          std::int64_t, void* user) {
                  auto* b = static_cast<Board*>(user);
                  b->hooks_->guard(uc, [&] {
                      const std::uint32_t p = physical(static_cast<std::uint32_t>(address));
                      const auto n = static_cast<std::uint32_t>(size);
                      // One byte of overlap is enough here, unlike the containment watch_memory()
                      // asks for. Returning at the first match records an access once even if it
                      // touches several ranges.
                      for (const auto& r : b->recorded_)
                          if (p + n > physical(r.begin) && p < physical(r.end)) {
                              b->accesses_.push_back({type == UC_MEM_WRITE, static_cast<std::uint32_t>(address), n});
                              return;
                          }
                  });
              }),
              this, 1, 0),
          "access record");
}

void Board::track_lowest_write(std::uint32_t begin, std::uint32_t end)
{
    low_begin_ = begin;
    low_end_ = end;
    lowest_write_.reset();
    if (hooks_->low_hook)
        return;
    check(uc_hook_add(
              uc_, &hooks_->low_hook, UC_HOOK_MEM_WRITE,
              reinterpret_cast<void*>(+[](uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t,
                                          void* user) {
                  auto* b = static_cast<Board*>(user);
                  const auto a = static_cast<std::uint32_t>(address);
                  // Compares addresses as the code issued them, without physical(), so the bounds
                  // must be given in the segment the stores use. Just the first byte of a store is
                  // considered.
                  if (a >= b->low_begin_ && a < b->low_end_ && (!b->lowest_write_ || a < *b->lowest_write_))
                      b->lowest_write_ = a;
              }),
              this, 1, 0),
          "write tracker");
}

RunResult Board::run(std::uint32_t pc, std::uint64_t max_instructions)
{
    hooks_->count = 0;
    hooks_->budget = max_instructions;
    hooks_->last_block = never_pc;
    hooks_->reason.reset();
    hooks_->detail.clear();
    // The stop address cannot be reached and Unicorn's own timeout and count are off, so a run
    // ends through a hook or an engine error.
    const uc_err err = uc_emu_start(uc_, pc, never_pc, 0, 0);
    RunResult r;
    r.instructions = hooks_->count;
    if (hooks_->reason) {
        r.reason = *hooks_->reason;
        r.pc = hooks_->stop_pc;
        r.detail = hooks_->detail;
    } else {
        r.reason = StopReason::error;
        r.pc = this->pc();
        r.detail = err != UC_ERR_OK ? uc_strerror(err) : "emulation ended";
    }
    hooks_->budget = 0;
    return r;
}

RunResult Board::boot(const std::vector<std::uint8_t>& image, const BootMonitor& monitor,
                      std::uint64_t max_instructions)
{
    prepare_boot(image, monitor);
    return enter(monitor, max_instructions);
}

void Board::prepare_boot(const std::vector<std::uint8_t>& image, const BootMonitor& monitor)
{
    write(monitor.load_addr, image);

    // Starts at 1 because register 0 is hardwired to zero. The low byte names the register:
    // 0xDEAD001D found in a trace came from register 29.
    for (int n = 1; n < 32; ++n)
        set_reg(n, 0xDEAD0000u | static_cast<std::uint32_t>(n)); // leftovers a loader must not rely on
    for (int i = 0; i < 4; ++i)
        set_reg(reg::a0 + i, monitor.a[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 8; ++i)
        set_reg(reg::s0 + i, monitor.s[static_cast<std::size_t>(i)]);
    set_reg(reg::fp, monitor.fp);
    set_reg(reg::gp, monitor.gp);
    set_reg(reg::k1, monitor.k1);

    // The monitor's last act before the jump: program coprocessor 0 through
    // k0, then restore k0 to the value it hands over.
    std::vector<std::uint32_t> stub;
    auto set_cp0 = [&](int n, std::uint32_t v) {
        stub.insert(stub.end(), {lui(reg::k0, v), ori(reg::k0, v), mtc0(reg::k0, n), insn_nop});
    };
    set_cp0(cp0::watchlo, monitor.watchlo);
    set_cp0(cp0::watchhi, monitor.watchhi);
    set_cp0(cp0::cause, monitor.cause);
    set_cp0(cp0::count, monitor.count);
    set_cp0(cp0::compare, monitor.compare);
    if (monitor.config)
        set_cp0(cp0::config, *monitor.config);
    set_cp0(cp0::status, monitor.status);
    // Comes last because each cp0 write above goes through k0.
    stub.insert(stub.end(), {lui(reg::k0, monitor.k0), ori(reg::k0, monitor.k0)});
    for (std::size_t i = 0; i < stub.size(); ++i)
        write32(stub_addr + static_cast<std::uint32_t>(4 * i), stub[i]);
    const std::uint32_t stub_end = stub_addr + static_cast<std::uint32_t>(4 * stub.size());
    write32(stub_end, insn_nop);
    check(uc_emu_start(uc_, stub_addr, stub_end, 0, 0), "boot monitor stub");
}

Board::CallResult Board::call(std::uint32_t addr, const std::vector<std::uint32_t>& args,
                              std::uint32_t stack_pointer, std::uint64_t max_instructions)
{
    // o32: a0-a3 in registers, the rest above a 16-byte home area for them.
    const std::uint32_t area = std::max<std::uint32_t>(16, static_cast<std::uint32_t>(4 * args.size()));
    const std::uint32_t sp = (stack_pointer - area) & ~7u;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i < 4)
            set_reg(reg::a0 + static_cast<int>(i), args[i]);
        else
            write32(sp + static_cast<std::uint32_t>(4 * i), args[i]);
    }
    set_reg(reg::sp, sp);
    set_reg(reg::ra, return_trap);
    write32(return_trap, insn_nop);
    add_code_hook(return_trap, hook_return, 0);
    CallResult result;
    result.run = run(addr, max_instructions);
    // v0 is read however the run ended, so the value is the function's result only when run.reason
    // is `returned`.
    result.value = reg(reg::v0);
    return result;
}

} // namespace vestrel::board
