// Boots a real kernel (or the toolchain mix) at full size on the board and
// prints the instructions each phase of the boot costs, beside the bare SDK
// decoder at -Os on the same stream and board: the whole boot should cost
// no more than that.
//
//   build/bench/boot_bench [--kernel FILE | --toolchain-mix] [--cpu 74kf|24kc|4kc]
#include "bench_input.h"
#include "board.h"
#include "board_decode.h"
#include "image_link.h"
#include "lzma_codec.h"
#include "memory_map.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace mm = vestrel::memory_map;
using vestrel::board::MemRange;

namespace {

// Which phase each routine of the loader belongs to.
std::string phase_of(const std::string& name)
{
    // The tests run in order and the first match decides the phase, so a new one must be placed
    // with the later ones in mind.
    if (name == "startup")
        return "relocation copy and cache pass";
    if (name.find("flush_kernel_lines") != std::string::npos)
        return "kernel cache loop";
    if (name == "decode_step")
        return "workspace fill and decoder set-up";
    // rfind with position 0 is a prefix test: a name that has Lzma further in does not match.
    if (name.rfind("Lzma", 0) == 0 || name == "memcpy" || name == "memset")
        return "decoding (LZMA SDK)";
    if (name == "uart_putc" || name == "console_write" || name == "format_number" || name == "lp_Print" ||
        name == "console_printf" || name.find("fatal") != std::string::npos)
        return "console";
    // Whatever matched nothing above is counted here, so a routine added to the loader shows up in
    // this phase until it gets a test of its own.
    return "banner, header and hand-off";
}

// Boots the image with profiling on, checks what the boot left behind, then runs the bare decoder
// on the same payload for comparison. The result is 0 only when the kernel bytes match, the
// flushed lines are as many as expected and the bare decoder returned 0; the instruction ratio is
// printed but does not affect it.
int run(const vestrel::bench::Input& input, vestrel::board::CpuModel cpu)
{
    const std::vector<std::uint8_t>& kernel = input.bytes;
    std::printf("%s: %zu bytes; board %s; decoder flags %s\n", input.name.c_str(), kernel.size(),
                vestrel::board::cpu_model_name(cpu), VESTREL_BENCH_TARGET_FLAGS);
    const auto t0 = std::chrono::steady_clock::now();
    const auto payload = vestrel::lzma_compress(kernel, {});
    const auto image = vestrel::link_image(vestrel::default_loader_objects(), payload);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("payload %zu bytes, image %zu bytes (built in %.1f s)\n", payload.size(), image.raw.size(),
                std::chrono::duration<double>(t1 - t0).count());

    vestrel::board::Board board({cpu, 32u << 20});
    const std::uint32_t code_end = image.symbol("payload_start");
    // Only the part before payload_start is code; the compressed payload behind it is data and is
    // left out of the trace.
    const std::vector<std::uint8_t> code(image.raw.begin(), image.raw.begin() + (code_end - mm::link_base));
    board.trace_code(mm::link_base, code);
    // The image is loaded at kernel_load_addr and startup runs there before the loader continues
    // at its link address, so the same code is registered at both places.
    board.trace_code(mm::kernel_load_addr, code);

    // Each routine's range, run at the link base; startup also runs where it was loaded.
    std::map<std::string, std::vector<MemRange>> phases;
    std::vector<MemRange> ranges;
    for (const auto& [name, sym] : image.symbols) {
        // Symbols without a size give no range to count, and those outside link_base to
        // payload_start are not loader code.
        if (sym.size == 0 || sym.value < mm::link_base || sym.value >= code_end)
            continue;
        // Each range goes into both lists: ranges tells the board what to profile, and phases
        // later asks for the counts with the same values. A range in only one of them would be
        // lost or never counted.
        ranges.push_back({sym.value, sym.value + sym.size});
        phases[phase_of(name)].push_back(ranges.back());
        if (name == "startup") {
            // Same offset, other base: a startup at link_base + 0x40 is also profiled at
            // kernel_load_addr + 0x40. Both ranges fall into one phase, so its count covers the
            // routine wherever it ran.
            const std::uint32_t at_load = sym.value - mm::link_base + mm::kernel_load_addr;
            ranges.push_back({at_load, at_load + sym.size});
            phases[phase_of(name)].push_back(ranges.back());
        }
    }
    board.profile(ranges);

    const auto t2 = std::chrono::steady_clock::now();
    const auto r = board.run_to_kernel_entry(image.raw, {}, 4'000'000'000ULL);
    const auto t3 = std::chrono::steady_clock::now();
    // Reaching the kernel's entry is the one good ending. For any other, the console text is
    // printed too, as it may hold the loader's own message.
    if (r.reason != vestrel::board::StopReason::stop_address) {
        std::fprintf(stderr, "boot_bench: the kernel was not entered (%s at 0x%08x)\n%s\n",
                     vestrel::board::stop_reason_name(r.reason), r.pc, board.uart().text().c_str());
        return 1;
    }
    const bool bytes_ok = board.read(mm::kernel_load_addr, kernel.size()) == kernel;
    std::size_t kernel_lines = 0;
    // Operations from link_base upward are not counted as kernel lines, which relies on the kernel
    // lying wholly below that address.
    for (const auto& op : board.cache_ops())
        if (op.op == 0x10 && op.addr < mm::link_base)
            ++kernel_lines;
    // Index of the last 32-byte line minus index of the first, plus one. From an aligned load
    // address, 32 bytes touch one line, and 33 bytes touch 32 / 32 - 0 + 1 = 2.
    const std::size_t expected_lines = ((mm::kernel_load_addr + kernel.size() - 1) / 32) - mm::kernel_load_addr / 32 + 1;
    std::printf("kernel bytes %s; kernel lines flushed %zu (expected %zu); board time %.2f s\n",
                bytes_ok ? "match" : "DIFFER", kernel_lines, expected_lines,
                std::chrono::duration<double>(t3 - t2).count());

    std::uint64_t counted = 0;
    std::printf("\n%-36s %15s %10s\n", "phase", "instructions", "per byte");
    for (const auto& [phase, rs] : phases) {
        std::uint64_t n = 0;
        for (const auto& range : rs)
            n += board.profile_count(range);
        counted += n;
        std::printf("%-36s %15llu %10.3f\n", phase.c_str(), static_cast<unsigned long long>(n),
                    static_cast<double>(n) / static_cast<double>(kernel.size()));
    }
    std::printf("%-36s %15llu %10.3f\n", "all (loader entry to kernel entry)",
                static_cast<unsigned long long>(r.instructions),
                static_cast<double>(r.instructions) / static_cast<double>(kernel.size()));
    // The phases need not add up to the total: instructions outside the profiled ranges appear
    // only in the board's own count. The gap is reported and is not treated as a failure.
    if (counted != r.instructions)
        std::printf("(%llu instructions outside any routine)\n",
                    static_cast<unsigned long long>(r.instructions - counted));
    // A 4096-byte image is 1024 words, so the floor printed is 2048 instructions; loop overhead is
    // not in it.
    const std::uint64_t words = image.raw.size() / 4;
    std::printf("\nrelocation floor, one load and one store per word moved: %llu instructions\n",
                static_cast<unsigned long long>(2 * words));

    // Only the object folder differs from the default loader. Payload, expected bytes and CPU
    // model are those of the boot above, which is what makes the two counts comparable.
    vestrel::LoaderObjects os_objects = vestrel::default_loader_objects();
    os_objects.dir = VESTREL_BENCH_OS_LOADER_DIR;
    const auto bare = vestrel::bench::run_decoder_on_board(
        vestrel::bench::link_with_bare_decoder(os_objects, payload), "bare_sdk_decode", payload, kernel, cpu);
    std::printf("bare SDK LzmaDecode at -Os alone: %llu instructions, %.3f per byte\n",
                static_cast<unsigned long long>(bare.instructions),
                static_cast<double>(bare.instructions) / static_cast<double>(kernel.size()));
    // A ratio of 1.02 prints as +2.000%; a negative percentage means that the whole boot took
    // fewer instructions than the bare decoder.
    std::printf("whole boot / bare decoder at -Os = %.5f (%+.3f%%)\n",
                static_cast<double>(r.instructions) / static_cast<double>(bare.instructions),
                100.0 * (static_cast<double>(r.instructions) / static_cast<double>(bare.instructions) - 1));
    return bytes_ok && kernel_lines == expected_lines && bare.value == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    vestrel::bench::InputChoice choice;
    vestrel::board::CpuModel cpu = vestrel::board::CpuModel::mips74kf;
    const vestrel::cli::Option cpu_option{{"--cpu"}, [&](const std::string& option, const std::string& v) {
                                              // An unknown model is raised as a UsageError so that
                                              // parse_command_line prints it with the usage text
                                              // and main returns 2; failures after parsing return
                                              // 1.
                                              const auto model = vestrel::board::parse_cpu_model(v);
                                              if (!model)
                                                  throw vestrel::cli::UsageError(option + ": unknown model '" + v +
                                                                                 "'");
                                              cpu = *model;
                                          }};
    if (!vestrel::bench::parse_command_line("boot_bench", argc, argv, {cpu_option}, choice,
                                            std::string(vestrel::bench::input_usage) + " [--cpu 74kf|24kc|4kc]"))
        return 2;
    try {
        return run(vestrel::bench::load_input(choice), cpu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boot_bench: %s\n", e.what());
        return 1;
    }
}
