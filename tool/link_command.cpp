// vestrel link: the loader linked around a payload into the raw image.
#include "commands.h"
#include "file_io.h"
#include "image_command.h"
#include "image_link.h"
#include "summary.h"

#include <cstdio>

namespace vestrel {

// Shown by run in main.cpp, which handles --help before link_command is called.
const char link_usage[] =
    "usage: vestrel link PAYLOAD -o IMAGE\n"
    "\n"
    "Links the loader around PAYLOAD (an .lzma stream with the kernel's real size,\n"
    "from `vestrel compress` or another encoder) into the raw boot image. The\n"
    "payload is checked first: its header, and a stream that ends inside it with\n"
    "exactly the size its header records.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   where the raw image goes\n"
    "\n"
    "environment: CROSS_COMPILE (the cross tools' prefix), VESTREL_LOADER_DIR\n"
    "(loader.o and loader.ld, default: this build's).\n";

namespace {

struct LinkOptions {
    std::string payload;
    std::string output;
};

LinkOptions parse_link(const std::vector<std::string>& argv)
{
    // parse_options returns the positional payload, while the -o value goes into o.output through
    // output_option. That is why require_output can only be asked after parsing.
    LinkOptions o;
    o.payload = cli::parse_options(argv, {output_option(o.output)}, "payload");
    require_output(o.output);
    return o;
}

} // namespace

int link_command(const std::vector<std::string>& argv)
{
    const LinkOptions o = parse_link(argv);
    // Settled before either file is touched, so an output naming the payload cannot overwrite it.
    check_distinct({{"the payload", o.payload}}, {{"the raw image", o.output}});
    const std::vector<std::uint8_t> payload = read_file(o.payload, check_payload_size);
    // No ram_size is given, so the layout is checked against memory_map::ram_size.
    const CheckedImage image = about(o.payload, [&] { return link_checked(default_loader_objects(), payload); });
    // Reached only once link_checked has returned, so a refused payload or a failed link leaves an
    // existing output file as it was.
    write_file_atomically(o.output, image.linked.raw);
    std::fputs(format_summary({image.header.size, payload.size(), image.header.properties, image.header.dict_size,
                               image.layout})
                   .c_str(),
               stdout);
    wrote("raw image", o.output);
    return cli::exit_ok;
}

} // namespace vestrel
