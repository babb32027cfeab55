// Runs an external program (the cross tools) without a shell, so no path or
// setting given to the image tool is ever interpreted as a command.
#pragma once

#include <string>
#include <vector>

namespace vestrel {

struct ProgramResult {
    int exit_code = -1; // -1: died on a signal
    std::string out;    // what it wrote to stdout
    std::string err;    // what it wrote to stderr

    std::string output() const { return out + err; }
};

// argv[0] is looked up on PATH; stdin is /dev/null. Throws std::runtime_error
// when the program cannot be started.
ProgramResult run_program(const std::vector<std::string>& argv);

} // namespace vestrel
