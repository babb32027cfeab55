#include "signal_cleanup.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel::signal_cleanup {

namespace {

// Fixed storage: the handler may not allocate. A run of the tool holds a
// handful of paths at a time (a scratch folder or two, a temporary file per
// output); programs that link from several threads may hold more, and a
// path beyond the slots is simply not cleaned up on a signal.
constexpr int slots = 64;
enum : int { slot_free, slot_filling, slot_used };
struct Slot {
    char path[PATH_MAX];
    bool folder;
    std::atomic<int> state{slot_free};
};
static_assert(std::atomic<int>::is_always_lock_free);
Slot registry[slots];
std::atomic<pid_t> child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Raw getdents64 and unlinkat: unlike opendir, neither allocates.
void empty_folder(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) static char buf[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct entry {
                ino64_t ino;
                off64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const entry*>(buf + at);
            if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
                unlinkat(fd, e->name, 0);
            at += e->reclen;
        }
    }
    close(fd);
}

extern "C" void on_signal(int sig)
{
    if (const pid_t c = child.load(); c > 0) {
        kill(c, SIGKILL);
        waitpid(c, nullptr, 0);
    }
    for (int i = 0; i < slots; ++i) {
        if (registry[i].state.load() != slot_used)
            continue;
        if (registry[i].folder) {
            empty_folder(registry[i].path);
            rmdir(registry[i].path);
        } else {
            unlink(registry[i].path);
        }
    }
    signal(sig, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    _exit(128 + sig);
}

} // namespace

void install_handlers()
{
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old{};
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

Entry::Entry(const std::string& path, bool folder)
{
    if (path.size() >= PATH_MAX)
        throw std::runtime_error(path + ": path too long");
    for (int i = 0; i < slots; ++i) {
        int expected = slot_free;
        if (!registry[i].state.compare_exchange_strong(expected, slot_filling))
            continue;
        std::memcpy(registry[i].path, path.c_str(), path.size() + 1);
        registry[i].folder = folder;
        registry[i].state.store(slot_used);
        slot_ = i;
        return;
    }
}

Entry& Entry::operator=(Entry&& other) noexcept
{
    if (this != &other) {
        release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void Entry::release()
{
    if (slot_ >= 0)
        registry[slot_].state.store(slot_free);
    slot_ = -1;
}

void set_child(pid_t pid) { child.store(pid); }

Held::Held()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &s, &previous_);
}

Held::~Held() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

} // namespace vestrel::signal_cleanup
