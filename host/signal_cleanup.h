// What this run has created and not yet handed over (temporary files and
// folders, a child tool in flight), so that SIGINT or SIGTERM can remove it
// before the program dies of the signal.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace vestrel::signal_cleanup {

// Catches SIGINT and SIGTERM: kills the registered child, removes the
// registered paths, then dies of the same signal (so a shell sees 130 / 143).
void install_handlers();

// A registered path; removed on a signal until released. A folder is emptied
// first (one level: the tools only put files there).
class Entry {
public:
    Entry() = default;
    Entry(const std::string& path, bool folder);
    ~Entry() { release(); }
    Entry(Entry&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    Entry& operator=(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    void release();

private:
    int slot_ = -1;
};

// The child that a signal must kill first; 0 when none. One at a time: the
// tool runs its cross tools one after another.
void set_child(pid_t pid);

// SIGINT and SIGTERM wait while one of these lives: around creating a path
// and registering it, and around steps that must not stop half-way.
class Held {
public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};

} // namespace vestrel::signal_cleanup
