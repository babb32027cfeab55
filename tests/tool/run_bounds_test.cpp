// `vestrel run` on images made to exhaust the host: a huge image of halt
// loops, a kernel full of them, a console that never stops. Each must end as
// its image deserves with the tool's resident memory under a fixed bound.
#include "run_vestrel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr long rss_bound_kib = 256 * 1024;

struct Measured {
    int exit_code = -1;   // -1: died on a signal
    long peak_kib = 0;    // the run's peak resident memory
    std::uint64_t out_bytes = 0;
    bool out_all_a = true; // every console byte was 'A'
    std::string err;
};

// Runs `vestrel` in a child of its own and takes its peak RSS from wait4().
Measured run_measured(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    FILE* err = std::tmpfile();
    std::vector<std::string> argv{VESTREL_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(fileno(err), 2);
        close(out[0]);
        close(out[1]);
        // A run that grows without bound fails here instead of taking the
        // machine; the emulator alone reserves about 1 GiB of address space.
        const rlimit as{3ul << 30, 3ul << 30};
        setrlimit(RLIMIT_AS, &as);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(out[1]);
    Measured m;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        m.out_bytes += static_cast<std::uint64_t>(n);
        m.out_all_a = m.out_all_a && std::all_of(buf, buf + n, [](char c) { return c == 'A'; });
    }
    close(out[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peak_kib = ru.ru_maxrss;
    std::rewind(err);
    for (int c; (c = std::fgetc(err)) != EOF;)
        m.err.push_back(static_cast<char>(c));
    std::fclose(err);
    return m;
}

// A file of `size` bytes repeating `words`, written a piece at a time so the
// test itself stays small.
void write_repeating(const fs::path& path, const std::vector<std::uint32_t>& words, std::size_t size)
{
    std::vector<char> piece;
    while (piece.size() < (1u << 20))
        for (std::uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8)
                piece.push_back(static_cast<char>(w >> shift));
    std::ofstream f(path, std::ios::binary);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, piece.size());
        f.write(piece.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    ASSERT_TRUE(f.good()) << path;
}

constexpr std::uint32_t b_self = 0x1000FFFF, nop = 0;

TEST(RunBounds, HaltLoopsEverywhereCostNoMemoryPerWord)
{
    TempDir tmp;
    // 100 MB of halt loops at the load address: RAM of 256 MiB must hold it,
    // and the image and its copy in RAM are most of the bound.
    const fs::path raw = tmp.path() / "halts.bin";
    write_repeating(raw, {b_self, nop}, 100'000'000);
    // An image around an 8 MiB kernel of halt loops: the run watches the
    // kernel's room for its park.
    const fs::path kernel = tmp.path() / "kernel.bin", image = tmp.path() / "kernel.img";
    write_repeating(kernel, {b_self, nop}, 8u << 20);
    const ProgramResult build = run_vestrel({"build", kernel.string(), "-o", image.string()});
    ASSERT_EQ(build.exit_code, 0) << build.err;

    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string report;
    } rows[] = {
        {{"run", raw.string(), "--ram-size", "256M", "--max-instructions", "100000000"}, 3,
         "halted in the loop at 0x80060000"},
        {{"run", image.string()}, 0, "kernel parked at 0x80060000"},
    };
    for (const auto& row : rows) {
        const Measured m = run_measured(row.args);
        EXPECT_EQ(m.exit_code, row.exit_code) << row.args[1] << ": " << m.err;
        EXPECT_NE(m.err.find(row.report), std::string::npos) << m.err;
        EXPECT_LT(m.peak_kib, rss_bound_kib) << row.args[1];
    }
}

TEST(RunBounds, AConsoleThatNeverStopsIsStreamedAndNotKept)
{
    TempDir tmp;
    // lui t0, 0xB802; li t1, 'A'; 1: sb t1, 0(t0); b 1b; nop
    const fs::path image = tmp.path() / "uart.bin";
    write_bytes(image, {0x3C, 0x08, 0xB8, 0x02, 0x24, 0x09, 0x00, 0x41, 0xA1, 0x09, 0x00, 0x00, 0x10, 0x00, 0xFF,
                        0xFE, 0x00, 0x00, 0x00, 0x00});
    // Memory that grows with the console shows between a short and a long run.
    Measured runs[2];
    const std::uint64_t budgets[2] = {1'000'000, 7'000'000};
    for (int i = 0; i < 2; ++i) {
        runs[i] = run_measured({"run", image.string(), "--max-instructions", std::to_string(budgets[i])});
        EXPECT_EQ(runs[i].exit_code, 4) << runs[i].err;
        EXPECT_LT(runs[i].peak_kib, rss_bound_kib);
        // Three instructions a byte, every byte on stdout.
        EXPECT_NEAR(static_cast<double>(runs[i].out_bytes), budgets[i] / 3.0, 3.0);
        EXPECT_TRUE(runs[i].out_all_a);
    }
    EXPECT_LT(runs[1].peak_kib - runs[0].peak_kib, 8 * 1024)
        << "peak " << runs[0].peak_kib << " KiB after " << budgets[0] << " instructions, " << runs[1].peak_kib
        << " KiB after " << budgets[1];
}

TEST(RunBounds, AnInstructionBoundOfZeroIsAUsageError)
{
    TempDir tmp;
    const fs::path image = tmp.path() / "halt.bin";
    write_bytes(image, {0x10, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
    const ProgramResult zero = run_vestrel({"run", image.string(), "--max-instructions", "0"});
    EXPECT_EQ(zero.exit_code, 2);
    EXPECT_EQ(zero.err.rfind("vestrel run: --max-instructions", 0), 0u) << zero.err;
    // For the kernel, 0 keeps meaning "stop at its entry".
    EXPECT_EQ(run_vestrel({"run", image.string(), "--kernel-instructions", "0"}).exit_code, 3);
}

} // namespace
} // namespace vestrel::test
