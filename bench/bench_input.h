// The benchmarks' inputs. The default is a real Linux kernel, the raw kernel
// of a Debian package that scripts/bench-kernel caches under the build
// folder; --kernel FILE names any other. The second input, the big-endian
// toolchain mix, is big-endian MIPS code and data followed by C headers: it
// needs no download, and the tests take small pieces of it.
#pragma once

#include "cli.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel::bench {

inline constexpr std::size_t toolchain_mix_size = 16u << 20;

// The regular files under /usr/mips-linux-gnu/lib (the cross toolchain's
// big-endian libraries) in name order, then those under
// /usr/mips-linux-gnu/include, concatenated and cut to `size` bytes.
// Throws std::runtime_error when they hold fewer bytes than that.
std::vector<std::uint8_t> toolchain_mix(std::size_t size = toolchain_mix_size);

// What the command line chose: --kernel FILE, --toolchain-mix, or neither.
struct InputChoice {
    std::string kernel; // empty: the cached default kernel
    bool toolchain_mix = false;
};
inline constexpr const char* input_usage = "[--kernel FILE | --toolchain-mix]";

// Reads a benchmark's command line: its own `options` and the input options
// into `choice`. On a usage error prints it and `usage` on stderr and returns
// false (the benchmark exits 2).
bool parse_command_line(const char* program, int argc, char** argv, std::vector<cli::Option> options,
                        InputChoice& choice, const std::string& usage);

// --runs N and the like: a count from 1 to 1000.
cli::Option count_option(const std::string& name, int& count);

struct Input {
    std::string name; // for the benchmark's first line
    std::vector<std::uint8_t> bytes;
};

// Throws std::runtime_error naming the file: missing (for the default kernel,
// with how to fetch it), empty, or larger than the loader's kernel room.
Input load_input(const InputChoice& choice);

} // namespace vestrel::bench
