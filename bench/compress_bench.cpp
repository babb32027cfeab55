// Payload size and compression time of `vestrel compress` beside xz and 7-Zip
// on a real kernel (or the toolchain mix), all in one run, as ratios; then the
// encoder settings that the stream does not record, one by one around the
// defaults or (--grid) every match finder, nice length and cycle count.
//
// usage: compress_bench [--runs N] [--no-sweep | --grid [--jobs N]] [--kernel FILE | --toolchain-mix]
#include "bench_input.h"
#include "file_io.h"
#include "lzma_codec.h"
#include "lzma_header.h"
#include "run_program.h"
#include "text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vestrel;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes its own copy, so sorting leaves the caller's order alone. An even count averages the
// middle two: {1, 2, 4, 9} gives (2 + 4) / 2 = 3. The vector must not be empty; count_option
// guarantees at least one run.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Result {
    std::string name;
    std::uint64_t size = 0;
    double seconds = 0; // median
};

void run_or_throw(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    const ProgramResult r = run_program(argv);
    // A failing program ends the benchmark, so a run that broke off early never enters a median as
    // a fast time.
    if (r.exit_code != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.output());
    if (output)
        *output = r.output();
}

Result ours(const std::vector<std::uint8_t>& kernel, const EncoderTuning& tuning, int runs, const std::string& name)
{
    std::vector<double> t;
    std::uint64_t size = 0;
    for (int i = 0; i < runs; ++i) {
        // Only the in-process call is timed, with input and output in memory. The times for xz and
        // 7-Zip also include starting the program and its file access.
        const auto t0 = Clock::now();
        const auto payload = lzma_compress(kernel, {}, tuning);
        t.push_back(seconds_since(t0));
        size = payload.size();
    }
    return {name, size, median(t)};
}

Result xz(const fs::path& input, const fs::path& dir, int runs)
{
    // xz writes its output beside the input, as xz-input.lzma, so it works on a copy in the
    // temporary folder. -k keeps that copy for the next run, and -f lets each run replace the
    // output of the one before.
    const fs::path copy = dir / "xz-input";
    fs::copy_file(input, copy, fs::copy_options::overwrite_existing);
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        run_or_throw({"xz", "--format=lzma", "--lzma1=preset=9e,lc=1,lp=2,pb=2,dict=8MiB", "-k", "-f", copy.string()});
        t.push_back(seconds_since(t0));
    }
    return {"xz --format=lzma preset=9e", fs::file_size(dir / "xz-input.lzma"), median(t)};
}

Result sevenzip(const fs::path& input, const fs::path& dir, int runs)
{
    const fs::path archive = dir / "out.7z";
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        // The `a` command updates an archive that already exists, so each run must start without
        // one. The removal comes before the clock starts and is not timed.
        fs::remove(archive);
        const auto t0 = Clock::now();
        run_or_throw({"7zz", "a", "-bd", "-t7z", "-m0=LZMA:d=8m:fb=273:mc=1000:lc=1:lp=2:pb=2", "-mmt=2",
                      archive.string(), input.string()});
        t.push_back(seconds_since(t0));
    }
    // The match results point into this string, so it must stay alive and unchanged until the size
    // has been read from m[1].
    std::string listing;
    run_or_throw({"7zz", "l", "-slt", archive.string()}, &listing);
    std::smatch m;
    if (!std::regex_search(listing, m, std::regex(R"(Packed Size = (\d+))")))
        throw std::runtime_error("7zz l -slt shows no Packed Size");
    // 7-Zip cannot write .lzma: its stream plus the 13 header bytes.
    return {"7zz LZMA fb=273 mc=1000 (+13 header)", std::stoull(m[1]) + lzma_header_size, median(t)};
}

// Both ratios have the reference as divisor: 950 bytes against 1000 print as 0.95000. Neither
// reference may be zero.
void print_row(const Result& r, std::uint64_t size_ref, double time_ref)
{
    std::printf("  %-38s %11s bytes  %7.5f  %7.2f s  %5.3f\n", r.name.c_str(), with_commas(r.size).c_str(),
                double(r.size) / double(size_ref), r.seconds, r.seconds / time_ref);
}

void print_header()
{
    // The widths follow print_row: 17 is its 11-wide number plus " bytes", and 9 is its 7-wide
    // time plus " s". A change to one needs the other.
    std::printf("  %-38s %17s  %7s  %9s  %5s\n", "", "payload", "/7zz", "time", "/xz");
}

// As 7-Zip and xz spell the match finder, nice length and cycle count.
std::string describe(const EncoderTuning& t)
{
    // For nice length 128, the automatic count below is 16 + 128 / 2 = 80 with a binary tree, and
    // 80 >> 1 = 40 without one.
    const int fb = t.nice_length;
    // The SDK's own cycle count when none is given.
    const std::uint32_t mc = t.match_cycles ? t.match_cycles : (16 + fb / 2) >> (t.binary_tree ? 0 : 1);
    std::string s = t.optimal ? "" : "fast mode, ";
    s += t.binary_tree ? "bt" + std::to_string(t.hash_bytes) : std::string("hc4");
    s += " fb=" + std::to_string(fb) + " mc=" + std::to_string(mc) + (t.match_cycles ? "" : " (auto)");
    return s;
}

// Every match finder, nice length and cycle count; `jobs` at a time, so the
// times are only a guide: the defaults' own row says what one costs alone.
std::vector<Result> grid(const std::vector<std::uint8_t>& kernel, int jobs)
{
    // Four match finders, five nice lengths and five cycle counts make 100 settings, with the
    // cycle count changing fastest. A cycle count of 0 stands for the automatic one.
    std::vector<EncoderTuning> settings;
    for (const auto& [bt, hash] : {std::pair{true, 4}, {true, 3}, {true, 2}, {false, 4}})
        for (int fb : {32, 64, 128, 192, 273})
            for (std::uint32_t mc : {0u, 32u, 100u, 300u, 1000u}) {
                EncoderTuning t;
                t.binary_tree = bt;
                t.hash_bytes = hash;
                t.nice_length = fb;
                t.match_cycles = mc;
                settings.push_back(t);
            }
    // Sized before the threads start, so nothing reallocates and each thread writes to elements of
    // its own without a lock. Rows keep the order of settings, whichever finishes first.
    std::vector<Result> results(settings.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
        threads.emplace_back([&] {
            // The atomic increment hands each index to exactly one thread, and a thread stops at
            // its first index past the end. With 100 settings and 4 threads, next finishes at 104.
            for (std::size_t k; (k = next++) < settings.size();)
                results[k] = ours(kernel, settings[k], 1, describe(settings[k]));
        });
    // The threads use this function's locals by reference, so all must have ended before results
    // is returned.
    for (auto& th : threads)
        th.join();
    return results;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3, jobs = 1;
    bool sweep = true, full_grid = false;
    bench::InputChoice choice;
    // value refers to a variable in main and stays valid after flag returns; `to` is flag's own
    // parameter and has to be copied into the lambda.
    auto flag = [](const char* name, bool& value, bool to) {
        return cli::Option{{name}, [&value, to](const std::string&, const std::string&) { value = to; }, true};
    };
    if (!bench::parse_command_line("compress_bench", argc, argv,
                                   {bench::count_option("--runs", runs), flag("--no-sweep", sweep, false),
                                    flag("--grid", full_grid, true), bench::count_option("--jobs", jobs)},
                                   choice,
                                   std::string("[--runs N] [--no-sweep | --grid [--jobs N]] ") + bench::input_usage))
        return 2;
    try {
        const bench::Input in = bench::load_input(choice);
        const std::vector<std::uint8_t>& kernel = in.bytes;
        TempDir tmp;
        const fs::path input = tmp.path() / "kernel.bin";
        // xz and 7-Zip need a file to read, while ours takes the same bytes from memory.
        write_file_atomically(input, kernel);

        std::printf("%s: %s bytes; lc 1, lp 2, pb 2, 8 MiB dictionary; median of %d run%s\n\n", in.name.c_str(),
                    with_commas(kernel.size()).c_str(), runs, runs == 1 ? "" : "s");
        const EncoderTuning defaults;
        const Result mine = ours(kernel, defaults, runs, "vestrel compress: " + describe(defaults));
        const Result x = xz(input, tmp.path(), runs);
        const Result z = sevenzip(input, tmp.path(), runs);
        // No row can be printed earlier: each one is divided by 7-Zip's size and xz's time, so all
        // three results must exist first.
        print_header();
        for (const Result* r : {&mine, &x, &z})
            print_row(*r, z.size, x.seconds);
        const double time_ratio = mine.seconds / x.seconds;
        // The sizes are unsigned, so they are converted before subtracting: 990 against 1000 gives
        // -10 bytes (-1.000%) and not a huge positive number.
        std::printf("\n  payload against 7-Zip's: %+lld bytes (%+.3f%%), %s; time against xz's: %.3fx, %s\n",
                    static_cast<long long>(mine.size) - static_cast<long long>(z.size),
                    100.0 * (double(mine.size) - double(z.size)) / double(z.size),
                    mine.size <= z.size ? "within the target" : "over the target", time_ratio,
                    time_ratio <= 1.25 ? "within 1.25x" : "over 1.25x");

        // Tested before sweep and returning by itself, so --grid wins when --no-sweep is given as
        // well.
        if (full_grid) {
            std::printf("\nevery setting (one run each, %d at a time; ratios against 7-Zip's size and xz's time):\n",
                        jobs);
            print_header();
            for (const Result& r : grid(kernel, jobs))
                print_row(r, z.size, x.seconds);
            return 0;
        }
        if (!sweep)
            return 0;
        // One setting changed at a time from the defaults, one run each.
        auto with = [&](auto change) {
            // Each variant starts from a fresh copy of the defaults, so changes do not add up from
            // one entry to the next.
            EncoderTuning t = defaults;
            change(t);
            return t;
        };
        const EncoderTuning variants[] = {
            with([](EncoderTuning& t) { t.match_cycles = 32; }),
            with([](EncoderTuning& t) { t.match_cycles = 300; }),
            with([](EncoderTuning& t) { t.nice_length = 64; }),
            with([](EncoderTuning& t) { t.nice_length = 192; }),
            with([](EncoderTuning& t) { t.nice_length = 273; }),
            with([](EncoderTuning& t) { t.hash_bytes = 4; }),
            with([](EncoderTuning& t) { t.hash_bytes = 2; }),
            with([](EncoderTuning& t) { t.binary_tree = false; }),
            with([](EncoderTuning& t) {
                // The one variant that sets several fields together. Its cycle count of 0 is shown
                // by describe as (16 + 32 / 2) >> 1 = 16 (auto).
                t.optimal = false;
                t.binary_tree = false;
                t.nice_length = 32;
                t.match_cycles = 0;
            }),
        };
        std::printf("\none setting changed from the defaults (one run each; ratios against 7-Zip's size and xz's "
                    "time):\n");
        print_header();
        for (const auto& v : variants)
            print_row(ours(kernel, v, 1, describe(v)), z.size, x.seconds);
        // Missing a target is only printed; it does not change the exit status.
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compress_bench: %s\n", e.what());
        return 1;
    }
}
