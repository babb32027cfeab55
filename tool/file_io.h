// Whole-file reads, and writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vestrel {

// Throws std::runtime_error naming the file and the reason.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Writes to a temporary file beside `path`, then renames it into place.
void write_file_atomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The same for files that belong together: all are written before any is
// renamed, so a failed write leaves every old file in place.
struct OutputFile {
    std::filesystem::path path;
    const std::vector<std::uint8_t>* bytes;
};
void write_files_atomically(const std::vector<OutputFile>& files);

// A scratch folder that is removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace vestrel
