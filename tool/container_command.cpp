// vestrel container: a raw image wrapped in its ELF container.
#include "commands.h"
#include "container.h"
#include "file_io.h"
#include "image_command.h"
#include "memory_map.h"
#include "summary.h"
#include "text.h"

#include <cstdio>

namespace vestrel {

const char container_usage[] =
    "usage: vestrel container IMAGE -o ELF\n"
    "\n"
    "Wraps a raw boot image in an ELF executable: one loadable segment at\n"
    "0x80060000 that holds the image unchanged, entry 0x80060000.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   where the ELF container goes\n";
// The usage text is a plain literal and cannot follow the constant, so a changed load address
// stops the build until the text is changed too.
static_assert(memory_map::kernel_load_addr == 0x80060000, "container_usage names the load address");

namespace {

struct ContainerOptions {
    std::string image;
    std::string output;
};

ContainerOptions parse_container(const std::vector<std::string>& argv)
{
    ContainerOptions o;
    // The option stores its value through a reference to o.output, so o has to exist before the
    // parse and outlive the option list.
    o.image = cli::parse_options(argv, {output_option(o.output)}, "image");
    require_output(o.output);
    return o;
}

} // namespace

int container_command(const std::vector<std::string>& argv)
{
    const ContainerOptions o = parse_container(argv);
    // Paths are compared before the read, so a clash is reported before any file is opened here.
    check_distinct({{"the raw image", o.image}}, {{"the ELF container", o.output}});
    const std::vector<std::uint8_t> raw = read_file(o.image, check_container_image);
    const std::vector<std::uint8_t> elf = about(o.image, [&] { return make_container(raw); });
    write_file_atomically(o.output, elf);
    std::printf("image      %12s bytes\n", with_commas(raw.size()).c_str());
    // The zero sizes make format_summary leave out its kernel and payload lines; the image line is
    // printed just above, in the same column layout.
    std::fputs(format_summary({0, 0, 0, 0, {}, elf.size()}).c_str(), stdout);
    wrote("container", o.output);
    return cli::exit_ok;
}

} // namespace vestrel
