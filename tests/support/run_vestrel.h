// The image tool as its users run it: this build's `vestrel`, stdout and
// stderr apart, and the files it reads and writes.
#pragma once

#include "file_io.h"
#include "run_program.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vestrel::test {

// Runs this build's `vestrel`.
ProgramResult run_vestrel(const std::vector<std::string>& args);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The files in a folder, by name.
std::vector<std::string> folder_listing(const std::filesystem::path& dir);

} // namespace vestrel::test
