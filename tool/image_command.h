// What the image commands (compress, link, container, build) share: their
// options, the kernel read, the progress line and how they report.
#pragma once

#include "cli.h"
#include "lzma_codec.h"

#include <string>
#include <vector>

namespace vestrel {

// The --help lines of the options that settings_options() declares.
#define VESTREL_SETTINGS_HELP                                                                     \
    "  --lc N          literal context bits, 0-8 (default 1)\n"                                   \
    "  --lp N          literal position bits, 0-4 (default 2)\n"                                  \
    "  --pb N          position bits, 0-4 (default 2)\n"                                          \
    "  --dict SIZE     dictionary size, 4K to 128M (default 8M); the loader ignores it,\n"        \
    "                  it only bounds how far back the encoder looks\n"                           \
    "\n"                                                                                          \
    "lc + lp sets the loader's decoder workspace, 4 x (1846 + 768 << (lc + lp)) bytes\n"         \
    "above the image, which must end inside the board's RAM.\n"

// -o / --output FILE.
cli::Option output_option(std::string& output);
// --lc, --lp, --pb and --dict; their limits are checked later, by check_settings().
std::vector<cli::Option> settings_options(LzmaSettings& settings);
// After parsing: -o is required.
void require_output(const std::string& output);

// Limit failures name the file they are about.
template <typename F>
auto about(const std::string& path, F&& step)
{
    try {
        return step();
    } catch (const cli::InputError& e) {
        throw cli::InputError(path + ": " + e.what());
    }
}

// Refuses an oversized kernel from its length alone, before reading it.
std::vector<std::uint8_t> read_kernel(const std::string& path);

// A percentage on stderr, only when a person is watching and it takes a
// while; end_progress() clears its line.
CompressProgress progress_for(const std::vector<std::uint8_t>& kernel, const char* command);
void end_progress(const CompressProgress& progress);

// "raw image  out.img"
void wrote(const std::string& what, const std::string& path);

} // namespace vestrel
