// vestrel: builds and boots Vestrel loader images.
#include "cli.h"
#include "commands.h"
#include "signal_cleanup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

namespace {

using vestrel::Command;

// The one list of commands: print_help prints it, run dispatches from it, and main looks up the
// name for its error message. A new command needs an entry here and nothing else in this file.
const Command commands[] = {
    {"build", "compress a kernel and write the raw image and its ELF container", vestrel::build_usage,
     vestrel::build_command},
    {"compress", "compress a kernel into the loader's .lzma payload", vestrel::compress_usage,
     vestrel::compress_command},
    {"link", "link the loader around a payload into the raw image", vestrel::link_usage, vestrel::link_command},
    {"container", "wrap a raw image in its ELF container", vestrel::container_usage, vestrel::container_command},
    {"run", "boot an image on the emulated board and show its console", vestrel::run_usage, vestrel::run_command},
};

void print_help()
{
    std::printf("usage: vestrel COMMAND [OPTIONS]\n\ncommands:\n");
    for (const auto& c : commands)
        std::printf("  %-10s %s\n", c.name, c.summary);
    std::printf("\n'vestrel COMMAND --help' describes a command.\n");
}

int run(int argc, char** argv)
{
    using namespace vestrel::cli;
    if (argc < 2) {
        std::fprintf(stderr, "vestrel: no command given (try 'vestrel --help')\n");
        return exit_usage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_help();
        return exit_ok;
    }
    if (name == "--version") {
        std::printf("vestrel %s\n", VESTREL_VERSION);
        return exit_ok;
    }
    for (const auto& c : commands) {
        if (name != c.name)
            continue;
        // Leaves out the program and command names: `vestrel link a.lzma -o b` passes {"a.lzma",
        // "-o", "b"}.
        std::vector<std::string> args(argv + 2, argv + argc);
        // Scanned before the command parses anything, so --help works even next to arguments it
        // would refuse. Words after "--" are operands, so the scan ends there.
        for (const auto& a : args)
            if (a == "--") {
                break;
            } else if (a == "--help" || a == "-h") {
                std::fputs(c.usage, stdout);
                return exit_ok;
            } else if (a == "--version") {
                std::printf("vestrel %s\n", VESTREL_VERSION);
                return exit_ok;
            }
        // Handlers are tried in order, so UsageError stands first: a wrong command line gets the
        // --help hint and exit_usage, while other standard exceptions give exit_bad_input.
        try {
            return c.run(args);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "vestrel %s: %s (try 'vestrel %s --help')\n", c.name, e.what(), c.name);
            return exit_usage;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vestrel %s: %s\n", c.name, e.what());
            return exit_bad_input;
        }
    }
    std::fprintf(stderr, "vestrel: unknown command '%s' (try 'vestrel --help')\n", name.c_str());
    return exit_usage;
}

} // namespace

int main(int argc, char** argv)
{
    // Done before run, so the handlers are in place by the time a command creates files.
    vestrel::signal_cleanup::install_handlers();
    const int rc = run(argc, argv);
    // What was printed is part of the result: a summary or help text that
    // could not be written all is an error.
    errno = 0;
    // Both tests are needed: fflush reports a failure of the last write, ferror one from an
    // earlier write whose data is already gone from the buffer. In the second case errno can still
    // be 0, hence the plain "write error" text.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int err = errno;
        std::string who = "vestrel";
        // Gives the message the same "vestrel link:" prefix that run uses; argv[1] is only looked
        // at when it exists.
        for (const auto& c : commands)
            if (argc > 1 && std::strcmp(argv[1], c.name) == 0)
                who += std::string(" ") + c.name;
        std::fprintf(stderr, "%s: standard output: %s\n", who.c_str(), err ? std::strerror(err) : "write error");
        // Only a success is turned into a failure; a command that had already failed keeps its own
        // code.
        return rc == vestrel::cli::exit_ok ? vestrel::cli::exit_bad_input : rc;
    }
    return rc;
}
