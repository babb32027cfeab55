/*
 * Starts the built image tool with a test's arguments, and gives tests a way to put input files in
 * place and to compare a folder before and after a run.
 */
#include "run_vestrel.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace vestrel::test {

ProgramResult run_vestrel(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{VESTREL_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_listing(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator promises no order; sorted, two listings can be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vestrel::test
