/*
 * Builds an input of exactly `size` bytes by joining the cross toolchain's files, libraries before
 * headers. regular_files returns one root's files as a sorted list, and kernel_like_input appends
 * them until the buffer is full, or throws if both roots run out first.
 */
#include "kernel_like_input.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vestrel::bench {

namespace fs = std::filesystem;

namespace {

// In byte order of the whole path, as `find ROOT -type f | LC_ALL=C sort`
// lists them; symbolic links are skipped, so each library counts once.
std::vector<std::string> regular_files(const fs::path& root)
{
    std::vector<std::string> files;
    // symlink_status describes the link itself and not its target, which is how a link to a
    // library fails the test for a regular file.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.symlink_status().type() == fs::file_type::regular)
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

std::vector<std::uint8_t> kernel_like_input(std::size_t size)
{
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (const char* root : {"/usr/mips-linux-gnu/lib", "/usr/mips-linux-gnu/include"}) {
        for (const std::string& file : regular_files(root)) {
            if (out.size() == size)
                return out;
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
            const std::size_t take = std::min(bytes.size(), size - out.size());
            out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        }
    }
    // Also reached when the very last file fills the buffer exactly; the sizes are then equal and
    // nothing is thrown.
    if (out.size() < size)
        throw std::runtime_error("the cross toolchain's files hold only " + std::to_string(out.size()) +
                                 " bytes, fewer than " + std::to_string(size));
    return out;
}

} // namespace vestrel::bench
