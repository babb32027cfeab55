// Runs an external program (the cross tools) without a shell, so no path or
// setting given to the image tool is ever interpreted as a command.
#pragma once

#include <string>
#include <vector>

namespace vestrel {

struct ProgramResult {
    int exit_code = -1; // -1: could not be started or died on a signal
    std::string output; // stdout and stderr together
};

ProgramResult run_program(const std::vector<std::string>& argv);

} // namespace vestrel
