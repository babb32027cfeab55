// Payload size and compression time of `vestrel compress` beside xz and 7-Zip
// on the shared kernel-like input, all in one run, as ratios; then the
// encoder settings that the stream does not record, one by one, to show what
// each costs and saves.
//
// usage: compress_bench [--runs N] [--no-sweep]
#include "file_io.h"
#include "image_build.h"
#include "kernel_like_input.h"
#include "lzma_codec.h"
#include "run_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

using namespace vestrel;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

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
        const auto t0 = Clock::now();
        const auto payload = lzma_compress(kernel, {}, tuning);
        t.push_back(seconds_since(t0));
        size = payload.size();
    }
    return {name, size, median(t)};
}

Result xz(const fs::path& input, const fs::path& dir, int runs)
{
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
        fs::remove(archive);
        const auto t0 = Clock::now();
        run_or_throw({"7zz", "a", "-bd", "-t7z", "-m0=LZMA:d=8m:lc=1:lp=2:pb=2:fb=273", "-mhc=off", archive.string(),
                      input.string()});
        t.push_back(seconds_since(t0));
    }
    std::string listing;
    run_or_throw({"7zz", "l", "-slt", archive.string()}, &listing);
    std::smatch m;
    if (!std::regex_search(listing, m, std::regex(R"(Packed Size = (\d+))")))
        throw std::runtime_error("7zz l -slt shows no Packed Size");
    // 7-Zip cannot write .lzma: its stream plus the 13 header bytes.
    return {"7zz LZMA fb=273 (+13 header)", std::stoull(m[1]) + 13, median(t)};
}

void print_row(const Result& r, std::uint64_t size_ref, double time_ref)
{
    std::printf("  %-34s %11s bytes  %6.4f  %7.2f s  %5.2f\n", r.name.c_str(), with_commas(r.size).c_str(),
                double(r.size) / size_ref, r.seconds, r.seconds / time_ref);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    bool sweep = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-sweep"))
            sweep = false;
        else {
            std::fprintf(stderr, "usage: compress_bench [--runs N] [--no-sweep]\n");
            return 2;
        }
    }
    try {
        const std::vector<std::uint8_t> kernel = bench::kernel_like_input();
        TempDir tmp;
        const fs::path input = tmp.path() / "kernel.bin";
        write_file_atomically(input, kernel);

        std::printf("kernel-like input: %s bytes; lc 1, lp 2, pb 2, 8 MiB dictionary; median of %d run%s\n\n",
                    with_commas(kernel.size()).c_str(), runs, runs == 1 ? "" : "s");
        const Result mine = ours(kernel, {}, runs, "vestrel compress (defaults)");
        const Result x = xz(input, tmp.path(), runs);
        const Result z = sevenzip(input, tmp.path(), runs);
        const std::uint64_t best_peer = std::min(x.size, z.size);
        std::printf("  %-34s %17s  %6s  %9s  %5s\n", "", "payload", "/peer", "time", "/xz");
        for (const Result* r : {&mine, &x, &z})
            print_row(*r, best_peer, x.seconds);
        std::printf("\n  size against the smaller peer: %+.3f%% (%+lld bytes); time against xz: %.2fx\n",
                    100.0 * (double(mine.size) - double(best_peer)) / double(best_peer),
                    static_cast<long long>(mine.size) - static_cast<long long>(best_peer), mine.seconds / x.seconds);

        if (!sweep)
            return 0;
        // One setting changed at a time from the defaults, one run each.
        struct Variant {
            const char* name;
            EncoderTuning t;
        };
        const EncoderTuning d;
        auto with = [&](auto change) {
            EncoderTuning t = d;
            change(t);
            return t;
        };
        const Variant variants[] = {
            {"defaults: bt4 fb=273 mc=auto(152)", d},
            {"bt4 fb=273 mc=32", with([](EncoderTuning& t) { t.match_cycles = 32; })},
            {"bt4 fb=273 mc=1000", with([](EncoderTuning& t) { t.match_cycles = 1000; })},
            {"bt4 fb=128", with([](EncoderTuning& t) { t.nice_length = 128; })},
            {"bt4 fb=64", with([](EncoderTuning& t) { t.nice_length = 64; })},
            {"bt3 fb=273", with([](EncoderTuning& t) { t.hash_bytes = 3; })},
            {"bt2 fb=273", with([](EncoderTuning& t) { t.hash_bytes = 2; })},
            {"hc4 fb=273", with([](EncoderTuning& t) { t.binary_tree = false; })},
            {"hc4 fb=64", with([](EncoderTuning& t) {
                 t.binary_tree = false;
                 t.nice_length = 64;
             })},
            {"fast mode, hc4 fb=32", with([](EncoderTuning& t) {
                 t.optimal = false;
                 t.binary_tree = false;
                 t.nice_length = 32;
             })},
        };
        std::printf("\nencoder settings (one run each; ratios against the smaller peer's size and xz's time):\n");
        for (const auto& v : variants)
            print_row(ours(kernel, v.t, 1, v.name), best_peer, x.seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compress_bench: %s\n", e.what());
        return 1;
    }
}
