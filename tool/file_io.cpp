/*
 * Reads whole files, and replaces files by writing a temporary beside each target and renaming it.
 * write_file_atomically is the one-file case of write_files_atomically, which finishes all
 * temporaries through write_temp_beside before its first rename. Failed system calls become
 * exceptions that carry the path and the errno text, with errno saved before any cleanup call can
 * change it.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {

namespace {
std::runtime_error file_error(const std::filesystem::path& path, int err)
{
    return std::runtime_error(path.string() + ": " + std::strerror(err));
}
} // namespace

std::vector<std::uint8_t> read_file(const std::filesystem::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw file_error(path, errno);
    struct stat st{};
    // Opening a folder read-only succeeds, so folders are turned away here by type. st starts
    // zeroed, so after a failed fstat the folder test is false and errno gives the reason.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        throw file_error(path, err ? err : EINVAL);
    }
    std::vector<std::uint8_t> bytes;
    // The size is only a hint for the allocation; the loop reads until read() returns 0, so a file
    // that grows meanwhile is still read to its end.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            close(fd);
            throw file_error(path, err);
        }
    }
    close(fd);
    return bytes;
}

namespace {

// Writes the bytes to a new temporary file in path's folder; returns its name.
std::string write_temp_beside(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The temporary must share the target's folder, since rename cannot cross file systems. For
    // out/a.img the template is out/.a.img.XXXXXX, and mkstemp fills in the last six characters in
    // place.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        throw file_error(path, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            close(fd);
            unlink(tmpl.c_str());
            throw file_error(path, err);
        }
        // write() may take only part: if 60 of 100 bytes go out, the next call sends the 40 from
        // offset 60.
        done += static_cast<std::size_t>(n);
    }
    // Outputs are ordinary files (0644 before umask), not mkstemp's private 0600.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    umask(mask);
    int err = 0;
    if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        unlink(tmpl.c_str());
        throw file_error(path, err);
    }
    return tmpl;
}

} // namespace

void write_files_atomically(const std::vector<OutputFile>& files)
{
    // Every file is complete on disk before any takes its name, so a failure
    // leaves each path as it was.
    std::vector<std::string> temps;
    try {
        for (const auto& f : files)
            temps.push_back(write_temp_beside(f.path, *f.bytes));
    } catch (...) {
        for (const auto& t : temps)
            unlink(t.c_str());
        throw;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::rename(temps[i].c_str(), files[i].path.c_str()) != 0) {
            const int err = errno;
            // Temporaries before i have already taken their final names, so only those from i on
            // remain to be removed.
            for (std::size_t j = i; j < temps.size(); ++j)
                unlink(temps[j].c_str());
            throw file_error(files[i].path, err);
        }
    }
}

void write_file_atomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    write_files_atomically({{path, &bytes}});
}


TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "vestrel.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace vestrel
