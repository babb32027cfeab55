// vestrel compress, link, container and build: argument parsing and file I/O
// around the pure steps of image_build.h. Every limit is checked before the
// first output is written, and each output appears whole or not at all.
#include "cli.h"
#include "commands.h"
#include "file_io.h"
#include "image_build.h"
#include "image_steps.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace vestrel {

namespace fs = std::filesystem;

// Begins with an option line and ends with a newline, so it can be pasted between string literals.
// The limits are typed by hand and have to agree with those in check_settings.
#define VESTREL_SETTINGS_HELP                                                                     \
    "  --lc N          literal context bits, 0-8 (default 1)\n"                                   \
    "  --lp N          literal position bits, 0-4 (default 2)\n"                                  \
    "  --pb N          position bits, 0-4 (default 2)\n"                                          \
    "  --dict SIZE     dictionary size, 4K to 128M (default 8M); the loader ignores it,\n"        \
    "                  it only bounds how far back the encoder looks\n"                           \
    "\n"                                                                                          \
    "lc + lp sets the loader's decoder workspace, 4 x (1846 + 768 << (lc + lp)) bytes\n"         \
    "above the image, which must end inside the board's RAM.\n"

// The size limit is spelled out here by hand and must follow kernel_room. The 13 header bytes are
// one of properties, four of dictionary size and eight of kernel size.
const char compress_usage[] =
    "usage: vestrel compress KERNEL -o PAYLOAD [OPTIONS]\n"
    "\n"
    "Compresses a raw kernel image (at most 24,772,608 bytes) into the loader's\n"
    "payload: an .lzma stream with the kernel's real size in its 13-byte header\n"
    "and no end marker.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   where the payload goes\n" VESTREL_SETTINGS_HELP;

// The promise about checking the payload is kept by link_command, which passes the payload to
// link_checked before it writes.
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

// Names the load address twice as text, so it must be edited if kernel_load_addr changes.
const char container_usage[] =
    "usage: vestrel container IMAGE -o ELF\n"
    "\n"
    "Wraps a raw boot image in an ELF executable: one loadable segment at\n"
    "0x80060000 that holds the image unchanged, entry 0x80060000.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   where the ELF container goes\n";

// Offers the same settings as compress, through the shared macro, plus --elf, which only this
// command accepts.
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

// One record for all four commands. elf stays empty except for build, and check_outputs relies on
// that; settings keeps its defaults where a command does not take them.
struct Options {
    std::string input;
    std::string output;
    std::string elf;
    LzmaSettings settings;
};

// Values too big for unsigned become UINT_MAX so that the later limit check still refuses them; a
// plain cast would turn 4294967304 into 8, a legal lc.
unsigned small_number(const std::string& opt, const std::string& text)
{
    const std::uint64_t n = cli::parse_number(opt, text);
    return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
}

// The two flags choose which options exist: with a flag off, its options fall through to the
// unknown option error. input_name is used only in messages. An option given twice keeps its last
// value.
Options parse(const std::vector<std::string>& argv, bool takes_settings, bool takes_elf, const char* input_name)
{
    cli::Args args(argv);
    Options o;
    std::string arg;
    while (args.next(arg)) {
        // Tested before the option names, so an argument that args reports as positional is taken
        // as the input even if it looks like an option.
        if (args.positional()) {
            if (!o.input.empty())
                throw cli::UsageError("more than one " + std::string(input_name) + " given");
            o.input = arg;
        } else if (arg == "-o" || arg == "--output") {
            o.output = args.value(arg);
        } else if (takes_elf && arg == "--elf") {
            o.elf = args.value(arg);
        } else if (takes_settings && arg == "--lc") {
            o.settings.lc = small_number(arg, args.value(arg));
        } else if (takes_settings && arg == "--lp") {
            o.settings.lp = small_number(arg, args.value(arg));
        } else if (takes_settings && arg == "--pb") {
            o.settings.pb = small_number(arg, args.value(arg));
        } else if (takes_settings && arg == "--dict") {
            const std::uint64_t n = cli::parse_number(arg, args.value(arg));
            // Same clamp for the dictionary: 4294971392 would otherwise wrap to 4096, the smallest
            // size allowed.
            o.settings.dict_size = n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw cli::UsageError("unknown option " + arg);
        } else if (o.input.empty()) {
            o.input = arg;
        } else {
            throw cli::UsageError("more than one " + std::string(input_name) + " given");
        }
    }
    if (o.input.empty())
        throw cli::UsageError(std::string("no ") + input_name + " given");
    if (o.output.empty())
        throw cli::UsageError("no output given (-o FILE)");
    // Only the extension is replaced: boot.img gives boot.elf, and boot with no extension also
    // gives boot.elf. With -o boot.elf the default equals the image's own path, a clash that
    // check_outputs looks for.
    if (takes_elf && o.elf.empty())
        o.elf = fs::path(o.output).replace_extension(".elf").string();
    return o;
}

// Before anything is read or written: no output may overwrite an input or
// the other output, whatever names (links, ./, absolute paths) they go by.
void check_outputs(const Options& o, const char* input_role, const char* output_role)
{
    std::vector<NamedPath> outputs{{output_role, o.output}};
    // elf is filled in only for build, so the other commands compare just one output with the
    // input.
    if (!o.elf.empty())
        outputs.push_back({"the ELF container", o.elf});
    check_distinct({{input_role, o.input}}, outputs);
}

// Limit failures name the file they are about.
template <typename F>
auto about(const std::string& path, F&& step)
{
    // Only InputError gets the path put in front. read_file's own errors name their file already,
    // and other exceptions pass through unchanged.
    try {
        return step();
    } catch (const cli::InputError& e) {
        throw cli::InputError(path + ": " + e.what());
    }
}

// Refuses an oversized kernel from its length alone, before reading it.
std::vector<std::uint8_t> read_kernel(const std::string& path) { return read_file(path, check_kernel_size); }

// A percentage on stderr, only when a person is watching and it takes a while.
CompressProgress progress_for(const std::vector<std::uint8_t>& kernel, const char* command)
{
    // Returns an empty function when stderr is not a terminal or the kernel is under 1,048,576
    // bytes.
    if (!isatty(STDERR_FILENO) || kernel.size() < (1u << 20))
        return {};
    // The lambda keeps the command pointer, not a copy of the text, so the string must outlive it;
    // the callers pass literals. last is the lambda's own state, hence mutable.
    return [command, last = -1](std::uint64_t done, std::uint64_t total) mutable {
        // Integer division rounds down: 1,500,000 of 4,000,000 bytes shows 37%. Skipping repeats
        // means about a hundred writes at most while the count rises.
        const int percent = static_cast<int>(100 * done / total);
        if (percent != last) {
            std::fprintf(stderr, "\rvestrel %s: compressing %3d%%", command, percent);
            last = percent;
        }
    };
}

void end_progress(const CompressProgress& progress)
{
    // Goes back to the line's start and erases to its end, so the report does not follow leftover
    // progress text. An empty function means nothing was drawn.
    if (progress)
        std::fprintf(stderr, "\r\033[K");
}

std::vector<std::uint8_t> compress_kernel(const std::vector<std::uint8_t>& kernel, const Options& o,
                                          const char* command)
{
    const CompressProgress progress = progress_for(kernel, command);
    // progress is passed on even when it is empty; end_progress then does nothing.
    std::vector<std::uint8_t> payload = lzma_compress(kernel, o.settings, {}, progress);
    end_progress(progress);
    return payload;
}

// Pads the label to ten characters so the paths line up under one another. Call it only after the
// write has succeeded, since it tells the user that the file exists.
void wrote(const std::string& what, const std::string& path) { std::printf("%-10s %s\n", what.c_str(), path.c_str()); }

} // namespace

int compress_command(const std::vector<std::string>& argv)
{
    const Options o = parse(argv, true, false, "kernel");
    // Path clashes and bad settings are found before the kernel is read, so no time goes into a
    // compression whose result could not be used.
    check_outputs(o, "the kernel", "the payload");
    check_settings(o.settings);
    const std::vector<std::uint8_t> kernel = read_kernel(o.input);
    const std::vector<std::uint8_t> payload = compress_kernel(kernel, o, "compress");
    // Our own output must pass the check that `link` makes.
    about(o.input, [&] { return check_payload(payload); });
    // Reached only if check_payload accepted the stream, so a refused payload never becomes a
    // file. The message would name the kernel, as the payload has no file yet.
    write_file_atomically(o.output, payload);
    // No layout or container size is given here, since this command makes neither.
    std::fputs(format_summary({kernel.size(), payload.size(), o.settings.properties(), o.settings.dict_size}).c_str(),
               stdout);
    wrote("payload", o.output);
    return cli::exit_ok;
}

int link_command(const std::vector<std::string>& argv)
{
    const Options o = parse(argv, false, false, "payload");
    check_outputs(o, "the payload", "the raw image");
    const std::vector<std::uint8_t> payload = read_file(o.input, check_payload_size);
    // The payload is tied to its path here, so a refusal during the check or the link names the
    // file the user gave.
    const CheckedImage image = about(o.input, [&] { return link_checked(default_loader_objects(), payload); });
    write_file_atomically(o.output, image.linked.raw);
    // The kernel itself is not at hand, so its size, the properties and the dictionary size come
    // from the payload's header.
    std::fputs(format_summary({image.header.size, payload.size(), image.header.properties, image.header.dict_size,
                               image.layout})
                   .c_str(),
               stdout);
    wrote("raw image", o.output);
    return cli::exit_ok;
}

int container_command(const std::vector<std::string>& argv)
{
    const Options o = parse(argv, false, false, "image");
    check_outputs(o, "the raw image", "the ELF container");
    const std::vector<std::uint8_t> raw = read_file(o.input, check_container_image);
    // make_container repeats the size check on the bytes actually read, and about() adds the path
    // if it fails.
    const std::vector<std::uint8_t> elf = about(o.input, [&] { return make_container(raw); });
    write_file_atomically(o.output, elf);
    std::printf("image      %12s bytes\n", with_commas(raw.size()).c_str());
    // Zero sizes suppress the kernel and payload lines, leaving the container's; the image size
    // was printed just before.
    std::fputs(format_summary({0, 0, 0, 0, {}, elf.size()}).c_str(), stdout);
    wrote("container", o.output);
    return cli::exit_ok;
}

int build_command(const std::vector<std::string>& argv)
{
    const Options o = parse(argv, true, true, "kernel");
    // Unlike in the other commands, o.elf is set here, so three paths are compared: the kernel,
    // the raw image and the container.
    check_outputs(o, "the kernel", "the raw image");
    check_settings(o.settings);
    const std::vector<std::uint8_t> kernel = read_kernel(o.input);
    const std::vector<std::uint8_t> payload = compress_kernel(kernel, o, "build");
    const CheckedImage image = about(o.input, [&] { return link_checked(default_loader_objects(), payload); });
    // The container is built before anything is written, so a failure here leaves both old outputs
    // alone.
    const std::vector<std::uint8_t> elf = make_container(image.linked.raw);

    // Both or neither: a new raw image beside an old container would be a mismatched pair.
    write_files_atomically({{o.output, &image.linked.raw}, {o.elf, &elf}});
    // The settings come from the options rather than the payload header, since this command did
    // the compression itself.
    std::fputs(format_summary({kernel.size(), payload.size(), o.settings.properties(), o.settings.dict_size,
                               image.layout, elf.size()})
                   .c_str(),
               stdout);
    wrote("raw image", o.output);
    wrote("container", o.elf);
    return cli::exit_ok;
}

} // namespace vestrel
