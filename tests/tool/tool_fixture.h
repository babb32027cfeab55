// Support for the image tool's tests: running `vestrel` and the cross tools
// with stdout and stderr apart, liblzma as an independent .lzma reader, and
// kernels that compress like real ones.
#pragma once

#include "run_program.h"

#include "file_io.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vestrel::test {

using ToolRun = ProgramResult;

// Runs this build's `vestrel`.
ToolRun run_vestrel(const std::vector<std::string>& args);

// Compressible bytes with the texture of a kernel: words, small numbers and
// runs of zeros, plus some noise.
std::vector<std::uint8_t> kernel_like(std::size_t n, std::uint32_t seed);

// liblzma's .lzma reader (lzma_alone_decoder) over the whole payload.
struct AloneDecode {
    bool stream_end = false;           // LZMA_STREAM_END reached
    std::uint64_t consumed = 0;        // payload bytes read
    std::vector<std::uint8_t> output;
};
AloneDecode liblzma_decode(const std::vector<std::uint8_t>& payload);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The files in a folder, by name.
std::vector<std::string> folder_listing(const std::filesystem::path& dir);

} // namespace vestrel::test
