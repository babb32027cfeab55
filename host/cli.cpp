#include "cli.h"

#include <algorithm>

namespace vestrel::cli {

std::uint64_t parse_number(const std::string& option, const std::string& text)
{
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::out_of_range&) {
        throw UsageError(option + ": out of range (more than 64 bits): '" + text + "'");
    } catch (const std::exception&) {
        throw UsageError(option + ": not a number: '" + text + "'");
    }
    const std::string suffix = text.substr(used);
    std::uint64_t scale = 1;
    if (suffix == "K" || suffix == "KiB")
        scale = 1u << 10;
    else if (suffix == "M" || suffix == "MiB")
        scale = 1u << 20;
    else if (!suffix.empty() || text.empty() || text[0] == '-')
        throw UsageError(option + ": not a number: '" + text + "'");
    if (value > UINT64_MAX / scale)
        throw UsageError(option + ": too large: '" + text + "'");
    return value * scale;
}

bool Args::next(std::string& arg)
{
    if (pending_value_)
        throw UsageError(arg + " takes no value");
    if (!positional_ && pos_ < args_.size() && args_[pos_] == "--") {
        positional_ = true;
        ++pos_;
    }
    if (pos_ >= args_.size())
        return false;
    arg = args_[pos_++];
    if (!positional_ && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            pending_value_ = arg.substr(eq + 1);
            arg.resize(eq);
        }
    }
    return true;
}

std::string parse_options(const std::vector<std::string>& argv, const std::vector<Option>& options,
                          const char* positional)
{
    Args args(argv);
    std::string arg, found;
    auto take = [&] {
        if (!positional)
            throw UsageError("unexpected argument '" + arg + "'");
        if (!found.empty())
            throw UsageError(std::string("more than one ") + positional + " given");
        found = arg;
    };
    while (args.next(arg)) {
        if (args.positional()) {
            take();
            continue;
        }
        const auto option = std::find_if(options.begin(), options.end(), [&](const Option& o) {
            return std::find(o.names.begin(), o.names.end(), arg) != o.names.end();
        });
        if (option != options.end())
            option->set(arg, option->flag ? std::string() : args.value(arg));
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("unknown option " + arg);
        else
            take();
    }
    if (positional && found.empty())
        throw UsageError(std::string("no ") + positional + " given");
    return found;
}

std::string Args::value(const std::string& option)
{
    if (pending_value_) {
        std::string v = std::move(*pending_value_);
        pending_value_.reset();
        return v;
    }
    if (pos_ >= args_.size())
        throw UsageError(option + " needs a value");
    return args_[pos_++];
}

} // namespace vestrel::cli
