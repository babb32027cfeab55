#include "run_program.h"

#include "file_io.h"
#include "signal_cleanup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace vestrel {

ProgramResult run_program(const std::vector<std::string>& argv)
{
    if (argv.empty())
        throw std::runtime_error("no program to run");
    // Files rather than pipes: the two streams stay apart and neither can
    // fill up and stall the program while the other is read.
    TempDir tmp;
    const std::string out = (tmp.path() / "out").string(), err = (tmp.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = 0;
    {
        // Started and registered as one step, so that SIGINT or SIGTERM kills
        // it before our temporary folder is removed; it starts with our old
        // signal mask.
        const signal_cleanup::Held held;
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigmask(&attr, &held.previous());
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (rc == 0)
            signal_cleanup::set_child(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(argv[0] + ": " + std::strerror(rc));
    // Wait without reaping, so that a signal handler never kills a pid that
    // has already been reused.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    signal_cleanup::set_child(0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto o = read_file(out), e = read_file(err);
    result.out.assign(o.begin(), o.end());
    result.err.assign(e.begin(), e.end());
    return result;
}

} // namespace vestrel
