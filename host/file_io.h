// Whole-file reads that check a file before reading it, and writes that never
// leave a half-written file behind.
#pragma once

#include "signal_cleanup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vestrel {

// Called with the file's size before anything is read; throws cli::InputError
// (which read_file prefixes with the path) when the size breaks a limit.
using SizeCheck = std::function<void(std::uint64_t size)>;

// Regular files only, opened without blocking (a FIFO is refused, not waited
// on). Throws std::runtime_error naming the file and the reason.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, const SizeCheck& check_size = {});

// A file that the command reads or writes, and what it is ("the kernel").
struct NamedPath {
    std::string role;
    std::filesystem::path path;
};
// Refuses (cli::InputError) an output that is the same file as an input or
// as another output: by device and inode where it exists, else by its
// absolute, normalised path.
void check_distinct(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Writes to a temporary file beside `path`, then renames it into place.
void write_file_atomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The same for files that belong together: each target is checked to be
// replaceable and each file written before any is renamed, and a rename that
// still fails puts the files renamed before it back, so every path ends
// either all old or all new. The output folders are locked (flock) meanwhile,
// so two runs writing one set of files take turns.
struct OutputFile {
    std::filesystem::path path;
    const std::vector<std::uint8_t>* bytes;
};
struct WriteSeam {
    // Renames files[index]'s temporary file into place; ::rename by default.
    std::function<int(std::size_t index, const char* from, const char* to)> rename;
};
void write_files_atomically(const std::vector<OutputFile>& files, const WriteSeam& seam = {});

// A scratch folder that is removed with everything in it, also on SIGINT or
// SIGTERM.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    signal_cleanup::Entry entry_;
};

} // namespace vestrel
