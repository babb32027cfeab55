// The fault campaign as a command:
//   fault_campaign [--seed S] [--images N] [--first I] [--jobs J]
// Boots N damaged images (cases I .. I+N-1 of seed S) and prints the outcome
// of each family, the escapes and the mismatches. Exits 1 on any of them.
#include "campaign.h"
#include "cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// Parses the options before building anything, so a usage error costs no compression or linking
// and returns its own exit status.
int main(int argc, char** argv)
{
    namespace cli = vestrel::cli;
    // 2000 images from index 0 give each family 285 or 286 cases: enough for all 256 properties
    // values, but short of the 384 that cover each tail cut on each base.
    std::uint64_t seed = 1, images = 2000, first = 0;
    // hardware_concurrency may return 0 when the count is unknown.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    // The returned setter keeps a reference to the variable, which must outlive the parse. It
    // binds to 64-bit fields only, so --jobs has a lambda of its own.
    auto number = [](std::uint64_t& field) {
        return [&field](const std::string& opt, const std::string& v) { field = cli::parse_number(opt, v); };
    };
    try {
        cli::parse_options(std::vector<std::string>(argv + 1, argv + argc),
                           {{{"--seed"}, number(seed)},
                            {{"--images"}, number(images)},
                            {{"--first"}, number(first)},
                            {{"--jobs"},
                             [&jobs](const std::string& opt, const std::string& v) {
                                 jobs = static_cast<unsigned>(cli::parse_number(opt, v));
                             }}},
                           nullptr);
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "fault_campaign: %s\nusage: fault_campaign [--seed S] [--images N] [--first I] [--jobs J]\n",
                     e.what());
        return cli::exit_usage;
    }

    // Started before the constructor, so the time printed includes compressing the bases.
    const auto start = std::chrono::steady_clock::now();
    vestrel::campaign::Campaign campaign(seed);
    std::printf("fault campaign: seed %llu, cases %llu to %llu, %u jobs\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + images - 1), jobs);
    for (std::size_t b = 0; b < campaign.bases().size(); ++b)
        std::printf("  base %zu: %s, payload %zu bytes\n", b, campaign.bases()[b].name.c_str(),
                    campaign.bases()[b].payload.size());
    const auto summary = vestrel::campaign::run_campaign(campaign, first, images, jobs);
    summary.print(stdout);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("time                   %.1f s\n", seconds);
    // Escapes, transcript mismatches and unexpected outcomes all count.
    return summary.failures() == 0 ? 0 : 1;
}
