// vestrel compress: the kernel into the loader's payload.
#include "commands.h"
#include "compress.h"
#include "file_io.h"
#include "image_command.h"
#include "image_link.h"
#include "lzma_header.h"
#include "memory_map.h"
#include "summary.h"

#include <cstdio>

namespace vestrel {

// commands.h must stay included: its extern declaration is what makes this const array visible to
// other source files.
const char compress_usage[] =
    "usage: vestrel compress KERNEL -o PAYLOAD [OPTIONS]\n"
    "\n"
    "Compresses a raw kernel image (at most 24,772,608 bytes) into the loader's\n"
    "payload: an .lzma stream with the kernel's real size in its 13-byte header\n"
    "and no end marker.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   where the payload goes\n" VESTREL_SETTINGS_HELP;
// The help text spells these numbers out, so a change to either constant stops the build until the
// text is changed too.
static_assert(memory_map::kernel_room == 24'772'608 && lzma_header_size == 13, "compress_usage names both");

namespace {

struct CompressOptions {
    std::string kernel;
    std::string output;
    LzmaSettings settings;
};

// The option list is built around fields of `o`, so they receive their values during
// parse_options, and require_output can only judge the output after it.
CompressOptions parse_compress(const std::vector<std::string>& argv)
{
    CompressOptions o;
    std::vector<cli::Option> options = settings_options(o.settings);
    options.push_back(output_option(o.output));
    o.kernel = cli::parse_options(argv, options, "kernel");
    require_output(o.output);
    return o;
}

} // namespace

int compress_command(const std::vector<std::string>& argv)
{
    const CompressOptions o = parse_compress(argv);
    check_distinct({{"the kernel", o.kernel}}, {{"the payload", o.output}});
    // Refuses bad settings before the kernel is read; compress() checks them again along with the
    // size.
    check_settings(o.settings);
    const std::vector<std::uint8_t> kernel = read_kernel(o.kernel);
    const CompressProgress progress = progress_for(kernel, "compress");
    const std::vector<std::uint8_t> payload = compress(kernel, o.settings, progress);
    end_progress(progress);
    // Our own output must pass the check that `link` makes.
    about(o.kernel, [&] { return check_payload(payload); });
    // Comes after the payload check, so a payload that fails it never replaces an existing file.
    write_file_atomically(o.output, payload);
    // This step has no linked image or container, so the summary's remaining fields, which `build`
    // fills in, keep their defaults.
    std::fputs(format_summary({kernel.size(), payload.size(), o.settings.properties(), o.settings.dict_size}).c_str(),
               stdout);
    wrote("payload", o.output);
    return cli::exit_ok;
}

} // namespace vestrel
