#include "file_io.h"

#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {

namespace fs = std::filesystem;

namespace {

std::runtime_error file_error(const fs::path& path, int err)
{
    return std::runtime_error(path.string() + ": " + std::strerror(err));
}

void checked_size(const fs::path& path, const SizeCheck& check, std::uint64_t size)
{
    if (!check)
        return;
    try {
        check(size);
    } catch (const cli::InputError& e) {
        throw cli::InputError(path.string() + ": " + e.what());
    }
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::vector<std::uint8_t> read_file(const fs::path& path, const SizeCheck& check_size)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can
    // tell it is not a file.
    const Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        throw file_error(path, errno);
    struct stat st{};
    if (fstat(fd.get(), &st) != 0)
        throw file_error(path, errno);
    if (S_ISDIR(st.st_mode))
        throw file_error(path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(path.string() + ": not a regular file");
    const auto expected = static_cast<std::uint64_t>(st.st_size);
    checked_size(path, check_size, expected);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(expected));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
            // A file that grows while it is read is held to the same limit.
            if (bytes.size() > expected)
                checked_size(path, check_size, bytes.size());
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw file_error(path, errno);
        }
    }
    if (bytes.size() != expected)
        checked_size(path, check_size, bytes.size());
    return bytes;
}

namespace {

struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    fs::path normal;
};

Identity identity_of(const fs::path& path)
{
    Identity id;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    id.normal = fs::weakly_canonical(abs, ec);
    if (ec)
        id.normal = abs.lexically_normal();
    return id;
}

bool same_file(const Identity& a, const Identity& b)
{
    if (a.exists != b.exists)
        return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.normal == b.normal;
}

} // namespace

void check_distinct(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs)
{
    std::vector<std::pair<const NamedPath*, Identity>> seen;
    for (const auto& in : inputs)
        seen.emplace_back(&in, identity_of(in.path));
    for (const auto& out : outputs) {
        const Identity id = identity_of(out.path);
        for (const auto& [other, other_id] : seen)
            if (same_file(id, other_id))
                throw cli::InputError(out.path.string() + ": " + out.role + " would be the same file as " +
                                      other->role + " " + other->path.string());
        seen.emplace_back(&out, id);
    }
}

namespace {

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : "."; }

// The output folders, opened and locked in (device, inode) order so that two
// runs locking the same two folders cannot deadlock. No lock file: the lock
// dies with the process, whatever kills it.
class FolderLocks {
public:
    struct Folder {
        Fd fd;
        struct stat st;
    };

    explicit FolderLocks(const std::vector<OutputFile>& files)
    {
        for (const auto& f : files) {
            Fd fd(open(folder_of(f.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd.get() < 0)
                throw file_error(f.path, errno);
            struct stat st{};
            if (fstat(fd.get(), &st) != 0)
                throw file_error(f.path, errno);
            const auto same = [&](const Folder& d) { return d.st.st_dev == st.st_dev && d.st.st_ino == st.st_ino; };
            const auto it = std::find_if(folders_.begin(), folders_.end(), same);
            index_.push_back(it == folders_.end() ? folders_.size() : std::size_t(it - folders_.begin()));
            if (it == folders_.end())
                folders_.push_back({std::move(fd), st});
        }
        std::vector<const Folder*> order;
        for (const auto& d : folders_)
            order.push_back(&d);
        std::sort(order.begin(), order.end(), [](const Folder* a, const Folder* b) {
            return a->st.st_dev != b->st.st_dev ? a->st.st_dev < b->st.st_dev : a->st.st_ino < b->st.st_ino;
        });
        for (std::size_t i = 0; i < order.size(); ++i)
            while (flock(order[i]->fd.get(), LOCK_EX) != 0)
                if (errno != EINTR)
                    throw file_error(files[0].path, errno);
    }

    const Folder& of(std::size_t file) const { return folders_[index_[file]]; }

private:
    std::vector<Folder> folders_;
    std::vector<std::size_t> index_;
};

struct Target {
    bool exists = false;
    mode_t mode = 0; // for the new file
};

// Whether the new file can take path's name, checked before anything is renamed.
Target check_replaceable(const fs::path& path, const FolderLocks::Folder& folder)
{
    if (faccessat(folder.fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw file_error(path, errno);
    const mode_t mask = umask(0);
    umask(mask);
    Target t{false, static_cast<mode_t>(0666 & ~mask)};
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw file_error(path, errno);
        return t;
    }
    t.exists = true;
    if (S_ISDIR(st.st_mode))
        throw file_error(path, EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        throw std::runtime_error(path.string() + ": not a regular file, so not replaced");
    const uid_t me = geteuid();
    if ((folder.st.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && folder.st.st_uid != me)
        throw std::runtime_error(path.string() +
                                 ": belongs to another user in a sticky folder, so it cannot be replaced");
    // A replaced file keeps its mode where we could have set it ourselves.
    if (S_ISREG(st.st_mode) && (st.st_uid == me || me == 0))
        t.mode = st.st_mode & 0777;
    return t;
}

struct TempFile {
    std::string name;
    signal_cleanup::Entry entry;
};

// Writes the bytes to a new temporary file in path's folder.
TempFile write_temp_beside(const fs::path& path, const std::vector<std::uint8_t>& bytes, mode_t mode)
{
    TempFile t{(folder_of(path) / ("." + path.filename().string() + ".XXXXXX")).string(), {}};
    int fd = -1;
    {
        const signal_cleanup::Held held; // made and registered as one step
        fd = mkstemp(t.name.data());
        if (fd < 0)
            throw file_error(path, errno);
        t.entry = signal_cleanup::Entry(t.name, false);
    }
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size() && err == 0) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    // Not mkstemp's private 0600: a new output is an ordinary file.
    if (err == 0 && (fchmod(fd, mode) != 0 || fsync(fd) != 0))
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        unlink(t.name.c_str());
        throw file_error(path, err);
    }
    return t;
}

// Keeps the old file under a second name until the new set is complete:
// a hard link where the file system has them, else the old file moved aside.
struct Backup {
    std::string name; // empty: no old file
    bool moved_aside = false;
};

// Returns 0 or the errno that stopped it.
int keep_old(const fs::path& path, Backup& b)
{
    b.name = (folder_of(path) / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(b.name.data());
    if (fd < 0) {
        b.name.clear();
        return errno;
    }
    close(fd);
    unlink(b.name.c_str());
    if (link(path.c_str(), b.name.c_str()) == 0)
        return 0;
    if (std::rename(path.c_str(), b.name.c_str()) == 0) {
        b.moved_aside = true;
        return 0;
    }
    const int err = errno;
    b.name.clear();
    return err;
}

} // namespace

void write_files_atomically(const std::vector<OutputFile>& files, const WriteSeam& seam)
{
    const FolderLocks locks(files);
    std::vector<Target> targets;
    for (std::size_t i = 0; i < files.size(); ++i)
        targets.push_back(check_replaceable(files[i].path, locks.of(i)));

    std::vector<TempFile> temps;
    try {
        for (std::size_t i = 0; i < files.size(); ++i)
            temps.push_back(write_temp_beside(files[i].path, *files[i].bytes, targets[i].mode));
    } catch (...) {
        for (const auto& t : temps)
            unlink(t.name.c_str());
        throw;
    }

    // From the first rename to the last, a signal waits: the set moves as one.
    const signal_cleanup::Held held;
    const auto rename_into_place = [&](std::size_t i) {
        return seam.rename ? seam.rename(i, temps[i].name.c_str(), files[i].path.c_str())
                           : std::rename(temps[i].name.c_str(), files[i].path.c_str());
    };
    std::vector<Backup> backups(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        int err = targets[i].exists && i + 1 < files.size() ? keep_old(files[i].path, backups[i]) : 0;
        if (err == 0 && rename_into_place(i) != 0) {
            err = errno;
            if (backups[i].moved_aside)
                std::rename(backups[i].name.c_str(), files[i].path.c_str());
            else if (!backups[i].name.empty())
                unlink(backups[i].name.c_str());
        }
        if (err == 0)
            continue;
        // Undo the renames made so far: each earlier path gets its old file
        // back, or goes again if there was none.
        for (std::size_t j = i; j-- > 0;) {
            if (!backups[j].name.empty())
                std::rename(backups[j].name.c_str(), files[j].path.c_str());
            else
                unlink(files[j].path.c_str());
        }
        for (std::size_t j = i; j < temps.size(); ++j)
            unlink(temps[j].name.c_str());
        for (auto& t : temps)
            t.entry.release();
        throw file_error(files[i].path, err);
    }
    for (const auto& b : backups)
        if (!b.name.empty())
            unlink(b.name.c_str());
    for (auto& t : temps)
        t.entry.release();
}

void write_file_atomically(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    write_files_atomically({{path, &bytes}});
}

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "vestrel.XXXXXX").string();
    const signal_cleanup::Held held;
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    try {
        entry_ = signal_cleanup::Entry(tmpl, true);
    } catch (...) {
        rmdir(tmpl.c_str());
        throw;
    }
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace vestrel
