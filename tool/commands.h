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
int compress_command(const std::vector<std::string>& args);
extern const char compress_usage[];
int link_command(const std::vector<std::string>& args);
extern const char link_usage[];
int container_command(const std::vector<std::string>& args);
extern const char container_usage[];
int build_command(const std::vector<std::string>& args);
extern const char build_usage[];

} // namespace vestrel
