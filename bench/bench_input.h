// The benchmarks' inputs. The default is a real Linux kernel, the raw kernel
// of a Debian package that scripts/bench-kernel caches under the build
// folder; --kernel FILE names any other. The second input, the big-endian
// toolchain mix, is big-endian MIPS code and data followed by C headers: it
// needs no download, and the tests take small pieces of it.
#pragma once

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

// Takes argv[i] (and the value after it) when it is one of the input
// options; false leaves `i` as it was.
bool take_input_option(int argc, char** argv, int& i, InputChoice& choice);

struct Input {
    std::string name; // for the benchmark's first line
    std::vector<std::uint8_t> bytes;
};

// Throws std::runtime_error naming the file: missing (for the default kernel,
// with how to fetch it), empty, or larger than the loader's kernel room.
Input load_input(const InputChoice& choice);

} // namespace vestrel::bench
