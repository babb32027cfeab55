// vestrel build: compress, link and container in one step, the raw image and
// its container written together.
#include "commands.h"
#include "compress.h"
#include "container.h"
#include "file_io.h"
#include "image_command.h"
#include "image_link.h"
#include "summary.h"

#include <cstdio>
#include <filesystem>

namespace vestrel {

// The declaration in commands.h gives this array external linkage; a namespace-scope const defined
// without it would be local to this source file. The settings help is a macro because it is joined
// to its neighbours as a string literal.
const char build_usage[] =
    "usage: vestrel build KERNEL -o IMAGE [--elf ELF] [OPTIONS]\n"
    "\n"
    "Compresses KERNEL, links the loader around it and writes the raw boot image\n"
    "and its ELF container: compress, link and container in one step.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   where the raw image goes\n"
    "  --elf FILE          where the ELF container goes (default: IMAGE with .elf)\n" VESTREL_SETTINGS_HELP
    "\n"
    "environment: CROSS_COMPILE, VESTREL_LOADER_DIR, as for `vestrel link`.\n";

namespace {

struct BuildOptions {
    std::string kernel;
    std::string output;
    std::string elf;
    LzmaSettings settings;
};

// The --elf handler writes through a reference to `o`, so parsing has to finish while `o` is still
// this local object.
BuildOptions parse_build(const std::vector<std::string>& argv)
{
    BuildOptions o;
    std::vector<cli::Option> options = settings_options(o.settings);
    options.push_back(output_option(o.output));
    options.push_back({{"--elf"}, [&o](const std::string&, const std::string& v) { o.elf = v; }});
    o.kernel = cli::parse_options(argv, options, "kernel");
    require_output(o.output);
    // Derived only once an output is known to be there: out/boot.img gives out/boot.elf. An
    // explicit empty --elf counts as not given. If the image itself is named boot.elf, both paths
    // come out equal, which is why build_command passes both to check_distinct.
    if (o.elf.empty())
        o.elf = std::filesystem::path(o.output).replace_extension(".elf").string();
    return o;
}

} // namespace

int build_command(const std::vector<std::string>& argv)
{
    const BuildOptions o = parse_build(argv);
    check_distinct({{"the kernel", o.kernel}}, {{"the raw image", o.output}, {"the ELF container", o.elf}});
    // compress() repeats this check, but here bad settings are refused before the kernel is read.
    check_settings(o.settings);
    const std::vector<std::uint8_t> kernel = read_kernel(o.kernel);

    const CompressProgress progress = progress_for(kernel, "build");
    const std::vector<std::uint8_t> payload = compress(kernel, o.settings, progress);
    end_progress(progress);
    const CheckedImage image = about(o.kernel, [&] { return link_checked(default_loader_objects(), payload); });
    // Both outputs are complete in memory before either is written, so an exception from
    // compressing, linking or wrapping leaves existing files as they were.
    const std::vector<std::uint8_t> elf = make_container(image.linked.raw);
    // Both or neither: a new raw image beside an old container would be a mismatched pair.
    write_files_atomically({{o.output, &image.linked.raw}, {o.elf, &elf}});

    // Printed after the write, so a summary on stdout means that write_files_atomically returned
    // without throwing.
    std::fputs(format_summary({kernel.size(), payload.size(), o.settings.properties(), o.settings.dict_size,
                               image.layout, elf.size()})
                   .c_str(),
               stdout);
    wrote("raw image", o.output);
    wrote("container", o.elf);
    return cli::exit_ok;
}

} // namespace vestrel
