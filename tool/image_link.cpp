#include "image_link.h"

#include "file_io.h"
#include "memory_map.h"
#include "run_program.h"

#include <cstdlib>
#include <stdexcept>

#ifndef VESTREL_DEFAULT_LOADER_DIR
#define VESTREL_DEFAULT_LOADER_DIR ""
#endif
#ifndef VESTREL_DEFAULT_CROSS_COMPILE
#define VESTREL_DEFAULT_CROSS_COMPILE "mips-linux-gnu-"
#endif

namespace vestrel {

LoaderObjects default_loader_objects()
{
    LoaderObjects objects{VESTREL_DEFAULT_LOADER_DIR, VESTREL_DEFAULT_CROSS_COMPILE};
    if (const char* dir = std::getenv("VESTREL_LOADER_DIR"); dir && *dir)
        objects.dir = dir;
    if (const char* prefix = std::getenv("CROSS_COMPILE"); prefix && *prefix)
        objects.cross_compile = prefix;
    return objects;
}

std::uint32_t LinkedImage::symbol(const std::string& name) const
{
    const auto it = symbols.find(name);
    if (it == symbols.end())
        throw std::runtime_error("linked loader has no symbol " + name);
    return it->second.value;
}

namespace {

void run_tool(const std::vector<std::string>& argv)
{
    const ProgramResult r = run_program(argv);
    if (r.exit_code != 0) {
        std::string msg = r.output();
        while (!msg.empty() && msg.back() == '\n')
            msg.pop_back();
        throw std::runtime_error(msg.empty() ? argv[0] + " failed" : msg);
    }
}

} // namespace

LinkedImage link_image(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload)
{
    for (const char* name : {"loader.o", "loader.ld"})
        if (!std::filesystem::exists(objects.dir / name))
            throw std::runtime_error((objects.dir / name).string() + ": loader objects not built");

    TempDir tmp;
    const auto payload_bin = tmp.path() / "payload.bin";
    const auto payload_obj = tmp.path() / "payload.o";
    const auto elf = tmp.path() / "loader.elf";
    const auto raw = tmp.path() / "loader.bin";
    const auto map = tmp.path() / "loader.map";
    write_file_atomically(payload_bin, payload);

    const std::string& cc = objects.cross_compile;
    run_tool({cc + "objcopy", "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
              "--rename-section", ".data=.payload,alloc,load,readonly,contents", payload_bin.string(),
              payload_obj.string()});
    std::vector<std::string> ld = {cc + "ld", "-EB", "-T", (objects.dir / "loader.ld").string(), "--gc-sections",
                                   "-z", "noexecstack", "-Map=" + map.string(), "-o", elf.string()};
    ld.insert(ld.end(), objects.extra_ld_args.begin(), objects.extra_ld_args.end());
    ld.insert(ld.end(), {(objects.dir / "loader.o").string(), payload_obj.string()});
    run_tool(ld);
    run_tool({cc + "objcopy", "-O", "binary", "-j", ".text", "-j", ".rodata", "-j", ".payload", elf.string(),
              raw.string()});

    LinkedImage image;
    image.elf = read_file(elf);
    image.raw = read_file(raw);
    image.symbols = elf32::read_symbols(image.elf);
    const auto map_bytes = read_file(map);
    image.map.assign(map_bytes.begin(), map_bytes.end());

    const std::uint32_t expected = image.symbol("image_end") - memory_map::link_base;
    if (image.raw.size() != expected)
        throw std::runtime_error("raw image is " + std::to_string(image.raw.size()) + " bytes, expected " +
                                 std::to_string(expected) + " (a section outside the image?)");
    return image;
}

} // namespace vestrel
