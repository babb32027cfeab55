/*
 * Supplies the pieces that image commands share: option tables that write straight into the
 * caller's variables, the kernel read, the progress display and the closing line. Numbers are only
 * clamped to their field's width here, and check_settings judges them later.
 */
#include "image_command.h"

#include "compress.h"
#include "file_io.h"

#include <climits>
#include <cstdio>
#include <unistd.h>

namespace vestrel {

namespace {

unsigned small_number(const std::string& opt, const std::string& text)
{
    const std::uint64_t n = cli::parse_number(opt, text);
    // Clamped, not truncated: 4294967297 would shrink to 1 and pass as a valid setting, while
    // UINT_MAX is refused later.
    return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
}

} // namespace

// Holds a reference to the string, which must outlive the option.
cli::Option output_option(std::string& output)
{
    return {{"-o", "--output"}, [&output](const std::string&, const std::string& v) { output = v; }};
}

std::vector<cli::Option> settings_options(LzmaSettings& s)
{
    auto bits = [](unsigned& field) {
        // Captures the settings field itself, so the LzmaSettings object must stay in place until
        // parsing ends.
        return [&field](const std::string& opt, const std::string& v) { field = small_number(opt, v); };
    };
    return {
        {{"--lc"}, bits(s.lc)},
        {{"--lp"}, bits(s.lp)},
        {{"--pb"}, bits(s.pb)},
        {{"--dict"},
         [&s](const std::string& opt, const std::string& v) {
             const std::uint64_t n = cli::parse_number(opt, v);
             s.dict_size = n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
         }},
    };
}

void require_output(const std::string& output)
{
    if (output.empty())
        throw cli::UsageError("no output given (-o FILE)");
}

std::vector<std::uint8_t> read_kernel(const std::string& path) { return read_file(path, check_kernel_size); }

CompressProgress progress_for(const std::vector<std::uint8_t>& kernel, const char* command)
{
    // An empty function means no display; end_progress tests for it.
    if (!isatty(STDERR_FILENO) || kernel.size() < (1u << 20))
        return {};
    // last starts at -1 so that 0% is printed too; after that only a changed percentage is.
    return [command, last = -1](std::uint64_t done, std::uint64_t total) mutable {
        const int percent = static_cast<int>(100 * done / total);
        if (percent != last) {
            std::fprintf(stderr, "\rvestrel %s: compressing %3d%%", command, percent);
            last = percent;
        }
    };
}

void end_progress(const CompressProgress& progress)
{
    if (progress)
        std::fprintf(stderr, "\r\033[K");
}

void wrote(const std::string& what, const std::string& path) { std::printf("%-10s %s\n", what.c_str(), path.c_str()); }

} // namespace vestrel
