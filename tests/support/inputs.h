// Test inputs, all deterministic for a seed: noise, and bytes that compress
// the way kernels do, so streams have literals and matches of every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vestrel::test {

// Pseudo-random bytes (xorshift).
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed);

// Half noise, half repeats of the noise 64 bytes back.
std::vector<std::uint8_t> random_kernel(std::size_t size, std::uint32_t seed);

// Runs of words from a small vocabulary of program text, digits and some noise.
std::vector<std::uint8_t> text_like(std::size_t n, std::uint32_t seed);

// The texture of a kernel image: words, runs of zeros and some noise.
std::vector<std::uint8_t> kernel_like(std::size_t n, std::uint32_t seed);

// The demo kernel that the build makes.
std::vector<std::uint8_t> demo_kernel();

} // namespace vestrel::test
