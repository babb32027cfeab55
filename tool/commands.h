// The subcommands of `vestrel`; each returns its exit code and reports errors by
// throwing cli::UsageError or cli::InputError.
#pragma once

#include <string>
#include <vector>

namespace vestrel {

struct Command {
    const char* name;
    const char* summary;
    const char* usage; // the full --help text
    int (*run)(const std::vector<std::string>& args);
};

int run_command(const std::vector<std::string>& args);
extern const char run_usage[];

} // namespace vestrel
