/*
 * Picks and loads the bytes a benchmark works on. parse_command_line fills an InputChoice from the
 * arguments, and load_input then turns that choice into a name and a byte vector, taken either
 * from one kernel file or from toolchain_mix. A cli::UsageError ends as a message and a false
 * return, while trouble with the input itself travels to the caller as std::runtime_error.
 */
#include "bench_input.h"

#include "file_io.h"
#include "memory_map.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vestrel::bench {

namespace fs = std::filesystem;

namespace {

// In byte order of the whole path, as `find ROOT -type f | LC_ALL=C sort`
// lists them; symbolic links are skipped, so each library counts once.
std::vector<std::string> regular_files(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.symlink_status().type() == fs::file_type::regular)
            files.push_back(e.path().string());
    // The directory iterator promises no order, so this sort is what keeps the mix the same from
    // run to run over the same files.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

std::vector<std::uint8_t> toolchain_mix(std::size_t size)
{
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (const char* root : {"/usr/mips-linux-gnu/lib", "/usr/mips-linux-gnu/include"}) {
        for (const std::string& file : regular_files(root)) {
            if (out.size() == size)
                return out;
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
            // The last file is cut to the room left: with size 100 and 90 bytes held, a 40-byte
            // file gives min(40, 10) = 10 bytes. out never grows past size, so the subtraction
            // cannot wrap.
            const std::size_t take = std::min(bytes.size(), size - out.size());
            out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        }
    }
    if (out.size() < size)
        throw std::runtime_error("the cross toolchain's files hold only " + std::to_string(out.size()) +
                                 " bytes, fewer than " + std::to_string(size));
    return out;
}

bool parse_command_line(const char* program, int argc, char** argv, std::vector<cli::Option> options,
                        InputChoice& choice, const std::string& usage)
{
    // options is this function's own copy, so the caller's list stays as it was. The lambdas write
    // to choice by reference while the parser runs.
    options.push_back({{"--kernel"}, [&](const std::string&, const std::string& v) { choice.kernel = v; }});
    options.push_back({{"--toolchain-mix"}, [&](const std::string&, const std::string&) { choice.toolchain_mix = true; },
                       true});
    try {
        cli::parse_options({argv + 1, argv + argc}, options, nullptr);
        return true;
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program, e.what(), program, usage.c_str());
        return false;
    }
}

cli::Option count_option(const std::string& name, int& count)
{
    // count is captured by reference, so the caller's variable must outlive the parse. It is
    // written only after the range check, and a rejected value leaves the default in place.
    return {{name}, [&count](const std::string& option, const std::string& v) {
                const std::uint64_t n = cli::parse_number(option, v);
                // Checked at 64 bits, before the cast to int: 4294967297 is refused here instead
                // of turning into 1.
                if (n < 1 || n > 1000)
                    throw cli::UsageError(option + " takes 1 to 1000, not " + v);
                count = static_cast<int>(n);
            }};
}

Input load_input(const InputChoice& choice)
{
    if (choice.toolchain_mix) {
        // The clash is found here and not in the parser, so it reaches the user as a
        // runtime_error, for which the benchmarks exit 1, not 2.
        if (!choice.kernel.empty())
            throw std::runtime_error("--kernel and --toolchain-mix exclude each other");
        return {"big-endian toolchain mix", toolchain_mix()};
    }
    const fs::path path = choice.kernel.empty() ? fs::path(VESTREL_BENCH_DEFAULT_KERNEL) : fs::path(choice.kernel);
    if (choice.kernel.empty() && !fs::exists(path))
        throw std::runtime_error("no kernel at " + path.string() + ": scripts/bench-kernel " +
                                 path.parent_path().parent_path().string() +
                                 " fetches one (Debian's linux-image-*-4kc-malta for mipsel), or give --kernel FILE");
    Input input{"kernel " + path.string(), read_file(path)};
    // The benchmarks divide by the input's size for their per-byte figures, so an empty file has
    // to stop here.
    if (input.bytes.empty())
        throw std::runtime_error(path.string() + " is empty");
    if (input.bytes.size() > memory_map::kernel_room)
        throw std::runtime_error(path.string() + " has " + std::to_string(input.bytes.size()) +
                                 " bytes, more than the loader's kernel limit of " +
                                 std::to_string(memory_map::kernel_room));
    return input;
}

} // namespace vestrel::bench
