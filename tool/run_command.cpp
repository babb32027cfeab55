// vestrel run: boots a raw image (or its ELF container) on the emulated board,
// streams the serial console to stdout and says how the run ended.
#include "board.h"
#include "cli.h"
#include "commands.h"
#include "elf32.h"
#include "file_io.h"
#include "memory_map.h"
#include "text.h"

#include <cstdio>

namespace vestrel {

const char run_usage[] =
    "usage: vestrel run IMAGE [OPTIONS]\n"
    "\n"
    "Boots IMAGE (a raw loader image, or its ELF container) on the emulated board:\n"
    "the boot monitor loads it, sets a0-a3 and enters its first byte. The serial\n"
    "console goes to stdout as it is sent; the board's own report goes to stderr.\n"
    "\n"
    "options:\n"
    "  --load-addr ADDR          where the monitor loads a raw image (default 0x80060000)\n"
    "  --arg N=VALUE             boot argument aN, N 0-3 (defaults 0xA0A0A0A0 ...)\n"
    "  --ram-size SIZE           board RAM (default 64M)\n"
    "  --cpu MODEL               74kf (default), 24kc or 4kc\n"
    "  --max-instructions N      give up after N loader instructions, N 1 or more\n"
    "                            (default 4000000000)\n"
    "  --kernel-instructions N   after the hand-off, run the kernel for up to N\n"
    "                            instructions to show its console (default 1000000; 0: stop at entry)\n"
    "\n"
    "exit status: 0 kernel entered; 3 halted in a loop; 4 instruction budget spent;\n"
    "5 CPU exception or emulator error; 1 bad input; 2 usage error.\n";
static_assert(memory_map::kernel_load_addr == 0x80060000, "run_usage names the default load address");

namespace {

constexpr int exit_halted = 3;
constexpr int exit_budget = 4;
constexpr int exit_fault = 5;

struct LoadableImage {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> load_addr; // from an ELF container
};

// The board RAM that `run` offers.
constexpr std::uint32_t min_ram = 32u << 20, max_ram = 256u << 20;

// The most a file given to `run` can usefully hold: the largest board RAM,
// and room for an ELF file's headers and tables around its segment.
constexpr std::uint64_t max_run_file = max_ram + (1u << 20);

void check_run_file_size(std::uint64_t size)
{
    if (size > max_run_file)
        throw cli::InputError("file of " + with_commas(size) + " bytes is over the limit of " +
                              with_commas(max_run_file) +
                              " bytes (the largest board RAM, 256 MiB, and 1 MiB for ELF headers)");
}

// An ELF container holds the raw image as its one loadable segment.
LoadableImage load_image(const std::string& path)
{
    LoadableImage image{read_file(path, check_run_file_size), std::nullopt};
    if (!elf32::has_magic(image.bytes))
        return image;
    try {
        elf32::Segment segment = elf32::read_load_segment(image.bytes);
        return {std::move(segment.bytes), segment.vaddr};
    } catch (const cli::InputError& e) {
        throw cli::InputError(path + ": " + e.what());
    }
}

} // namespace

namespace {

struct RunOptions {
    std::string image;
    std::optional<std::uint32_t> load_addr;
    board::BootMonitor monitor;
    board::BoardConfig config;
    std::uint64_t max_instructions = 4'000'000'000ULL;
    std::uint64_t kernel_instructions = 1'000'000;
};

std::uint32_t u32(const std::string& opt, const std::string& v)
{
    const auto n = cli::parse_number(opt, v);
    if (n > UINT32_MAX)
        throw cli::UsageError(opt + ": does not fit 32 bits: '" + v + "'");
    return static_cast<std::uint32_t>(n);
}

RunOptions parse_run(const std::vector<std::string>& argv)
{
    RunOptions o;
    using Value = const std::string&;
    const std::vector<cli::Option> options = {
        {{"--load-addr"}, [&](Value opt, Value v) { o.load_addr = u32(opt, v); }},
        {{"--arg"},
         [&](Value opt, Value v) {
             if (v.size() < 3 || v[0] < '0' || v[0] > '3' || v[1] != '=')
                 throw cli::UsageError("--arg takes N=VALUE with N 0-3, not '" + v + "'");
             o.monitor.a[static_cast<std::size_t>(v[0] - '0')] = u32(opt, v.substr(2));
         }},
        {{"--ram-size"},
         [&](Value opt, Value v) {
             o.config.ram_size = u32(opt, v);
             if (o.config.ram_size < min_ram || o.config.ram_size > max_ram || o.config.ram_size % 4096)
                 throw cli::UsageError("--ram-size must be a multiple of 4K from 32M to 256M");
         }},
        {{"--cpu"},
         [&](Value, Value v) {
             const auto model = board::parse_cpu_model(v);
             if (!model)
                 throw cli::UsageError("--cpu: unknown model '" + v + "' (74kf, 24kc or 4kc)");
             o.config.cpu = *model;
         }},
        {{"--max-instructions"},
         [&](Value opt, Value v) {
             o.max_instructions = cli::parse_number(opt, v);
             if (o.max_instructions == 0)
                 throw cli::UsageError("--max-instructions must be at least 1");
         }},
        {{"--kernel-instructions"}, [&](Value opt, Value v) { o.kernel_instructions = cli::parse_number(opt, v); }},
    };
    o.image = cli::parse_options(argv, options, "image");
    return o;
}

} // namespace

int run_command(const std::vector<std::string>& argv)
{
    RunOptions o = parse_run(argv);
    const std::string& path = o.image;
    board::BootMonitor& monitor = o.monitor;
    const board::BoardConfig& config = o.config;

    LoadableImage image = load_image(path);
    monitor.load_addr = o.load_addr.value_or(image.load_addr.value_or(memory_map::kernel_load_addr));
    if (image.bytes.empty())
        throw cli::InputError(path + ": empty image");
    if (monitor.load_addr % 4 || monitor.load_addr < memory_map::kseg0 || monitor.load_addr >= memory_map::kseg1 ||
        board::physical(monitor.load_addr) + image.bytes.size() > config.ram_size)
        throw cli::InputError(path + ": does not fit the board's RAM at load address " + hex32(monitor.load_addr));

    board::Board board(config);
    board.uart().on_byte = [](char c) {
        std::fputc(c, stdout);
        std::fflush(stdout);
    };
    // Halt loops are found a block at a time, at no cost per word: watch all
    // of RAM, cached and uncached, so one is caught wherever it runs.
    board.detect_halts(memory_map::kseg0, memory_map::kseg0 + config.ram_size);
    board.detect_halts(memory_map::kseg1, memory_map::kseg1 + config.ram_size);

    const board::RunResult r = board.run_to_kernel_entry(image.bytes, monitor, o.max_instructions);
    std::fflush(stdout);
    switch (r.reason) {
    case board::StopReason::stop_address: {
        std::fprintf(stderr,
                     "[board] kernel entered at 0x%08x after %llu instructions: a0=0x%08x a1=0x%08x a2=0x%08x "
                     "a3=0x%08x t9=0x%08x sp=0x%08x\n",
                     r.pc, static_cast<unsigned long long>(r.instructions), board.reg(board::reg::a0),
                     board.reg(board::reg::a1), board.reg(board::reg::a2), board.reg(board::reg::a3),
                     board.reg(board::reg::t9), board.reg(board::reg::sp));
        if (o.kernel_instructions > 0) {
            const board::RunResult k = board.run(r.pc, o.kernel_instructions);
            std::fflush(stdout);
            if (k.reason == board::StopReason::halted)
                std::fprintf(stderr, "[board] kernel parked at 0x%08x\n", k.pc);
            else
                std::fprintf(stderr, "[board] kernel stopped (%s) at 0x%08x after %llu instructions%s%s\n",
                             board::stop_reason_name(k.reason), k.pc, static_cast<unsigned long long>(k.instructions),
                             k.detail.empty() ? "" : ": ", k.detail.c_str());
        }
        return cli::exit_ok;
    }
    case board::StopReason::halted:
        std::fprintf(stderr, "[board] halted in the loop at 0x%08x after %llu instructions\n", r.pc,
                     static_cast<unsigned long long>(r.instructions));
        return exit_halted;
    case board::StopReason::budget:
        std::fprintf(stderr, "[board] stopped after %llu instructions at 0x%08x\n",
                     static_cast<unsigned long long>(r.instructions), r.pc);
        return exit_budget;
    default:
        std::fprintf(stderr, "[board] %s at 0x%08x after %llu instructions: %s\n", board::stop_reason_name(r.reason),
                     r.pc, static_cast<unsigned long long>(r.instructions), r.detail.c_str());
        return exit_fault;
    }
}

} // namespace vestrel
