// The fault campaign as a command:
//   fault_campaign [--seed S] [--images N] [--first I] [--jobs J]
// Boots N damaged images (cases I .. I+N-1 of seed S) and prints the outcome
// of each family, the escapes and the mismatches. Exits 1 on any of them.
#include "campaign.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "fault_campaign: %s\nusage: fault_campaign [--seed S] [--images N] [--first I] [--jobs J]\n",
                 why);
    std::exit(2);
}

std::uint64_t number(const char* opt, const char* text)
{
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 0);
    if (!text[0] || *end)
        usage((std::string(opt) + " takes a number, not \"" + text + "\"").c_str());
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = 1, images = 2000, first = 0;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const char* opt = argv[i];
        if (i + 1 >= argc)
            usage((std::string("unknown or incomplete option ") + opt).c_str());
        const std::uint64_t value = number(opt, argv[++i]);
        if (!std::strcmp(opt, "--seed"))
            seed = value;
        else if (!std::strcmp(opt, "--images"))
            images = value;
        else if (!std::strcmp(opt, "--first"))
            first = value;
        else if (!std::strcmp(opt, "--jobs"))
            jobs = static_cast<unsigned>(value);
        else
            usage((std::string("unknown option ") + opt).c_str());
    }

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
    return summary.failures() == 0 ? 0 : 1;
}
