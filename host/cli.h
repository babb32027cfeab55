// The command-line conventions of `vestrel` and the helper programs: errors
// as one line on stderr ("vestrel COMMAND: what: why"); exit 0 on success, 1
// on bad input or a broken limit, 2 on a usage error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vestrel::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_bad_input = 1;
inline constexpr int exit_usage = 2;

// A usage error: the caller prints it with the subcommand's usage hint.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bad input or a broken limit.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number in decimal, 0x-hex, or with a K/M suffix (KiB, MiB), below 2^64.
// Throws UsageError.
std::uint64_t parse_number(const std::string& option, const std::string& text);

// Walks argv: options "--name value" / "--name=value" and positionals; a
// lone "--" ends the options, so that every argument after it is positional.
class Args {
public:
    Args(std::vector<std::string> args) : args_(std::move(args)) {}
    // Next argument, if any; options are returned with their leading dashes.
    bool next(std::string& arg);
    // The value of the option just returned by next().
    std::string value(const std::string& option);
    // Whether the argument just returned came after "--".
    bool positional() const { return positional_; }

private:
    std::vector<std::string> args_;
    std::size_t pos_ = 0;
    std::optional<std::string> pending_value_;
    bool positional_ = false;
};

// An option: its names ("-o", "--output") and what to do with its value;
// `set` may throw UsageError. A flag takes no value and is set with "".
struct Option {
    std::vector<std::string> names;
    std::function<void(const std::string& option, const std::string& value)> set;
    bool flag = false;
};

// Reads every argument with Args: the options in `options` and at most one
// positional argument, which is returned. `positional` names it in messages
// ("no kernel given", "more than one kernel given"); null when the program
// takes none. Throws UsageError.
std::string parse_options(const std::vector<std::string>& args, const std::vector<Option>& options,
                          const char* positional);

} // namespace vestrel::cli
