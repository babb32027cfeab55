// The command-line conventions the tool and the helper programs share:
// options by table, one positional argument, "--", and numbers.
#include "cli.h"

#include <gtest/gtest.h>

namespace vestrel::cli {
namespace {

struct Parsed {
    std::string positional, output, n;
    bool all = false;
};

// -o/--output and --n, both taking a value, and the flag --all; `positional`
// as parse_options takes it.
Parsed parse(const std::vector<std::string>& args, const char* positional = "kernel")
{
    Parsed p;
    p.positional = parse_options(args,
                                 {{{"-o", "--output"}, [&](const std::string&, const std::string& v) { p.output = v; }},
                                  {{"--n"},
                                   [&](const std::string& opt, const std::string& v) {
                                       p.n = std::to_string(parse_number(opt, v));
                                   }},
                                  {{"--all"}, [&](const std::string&, const std::string&) { p.all = true; }, true}},
                                 positional);
    return p;
}

TEST(Cli, OptionsAndThePositionalArgument)
{
    const struct {
        std::vector<std::string> args;
        std::string positional, output;
        bool all = false;
    } rows[] = {
        {{"k", "-o", "x"}, "k", "x"},
        {{"--output=x", "k"}, "k", "x"},
        {{"--output", "--n", "k"}, "k", "--n"}, // a value may look like an option
        {{"-o", "x", "--", "-k"}, "-k", "x"},
        {{"--", "-o"}, "-o", ""},
        {{"-"}, "-", ""},
        {{"-o", "a", "-o", "b", "k"}, "k", "b"},
        {{"--all", "k"}, "k", "", true}, // a flag takes no value
        {{"-o", "x", "--", "--all"}, "--all", "x"},
    };
    for (const auto& r : rows) {
        std::string joined;
        for (const auto& a : r.args)
            joined += a + " ";
        try {
            const Parsed p = parse(r.args);
            EXPECT_EQ(p.positional, r.positional) << joined;
            EXPECT_EQ(p.output, r.output) << joined;
            EXPECT_EQ(p.all, r.all) << joined;
        } catch (const UsageError& e) {
            ADD_FAILURE() << joined << ": " << e.what();
        }
    }
}

TEST(Cli, UsageErrorsSayWhatIsWrong)
{
    const struct {
        std::vector<std::string> args;
        const char* positional;
        std::string message;
    } rows[] = {
        {{}, "kernel", "no kernel given"},
        {{"-o", "x"}, "kernel", "no kernel given"},
        {{"a", "b"}, "kernel", "more than one kernel given"},
        {{"a", "--", "b"}, "kernel", "more than one kernel given"},
        {{"--bogus", "k"}, "kernel", "unknown option --bogus"},
        {{"--bogus=1"}, "kernel", "unknown option --bogus"},
        {{"-x"}, "kernel", "unknown option -x"},
        {{"k", "-o"}, "kernel", "-o needs a value"},
        {{"k", "--n=abc"}, "kernel", "--n: not a number: 'abc'"},
        {{"--all=1", "k"}, "kernel", "--all takes no value"},
        {{"k", "--all=1"}, "kernel", "--all takes no value"},
        {{"x"}, nullptr, "unexpected argument 'x'"},
        {{"--", "x"}, nullptr, "unexpected argument 'x'"},
    };
    for (const auto& r : rows) {
        try {
            parse(r.args, r.positional);
            ADD_FAILURE() << r.message << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
    EXPECT_EQ(parse({"--n", "5"}, nullptr).n, "5");
}

TEST(Cli, NumbersInDecimalHexAndWithSuffixes)
{
    const struct {
        std::string text;
        std::uint64_t value;
    } good[] = {{"0", 0}, {"4096", 4096}, {"0x10", 16}, {"4K", 4096}, {"4KiB", 4096}, {"8M", 8u << 20},
                {"0x1M", 1u << 20}, {"18446744073709551615", UINT64_MAX}};
    for (const auto& g : good)
        EXPECT_EQ(parse_number("--x", g.text), g.value) << g.text;

    const struct {
        std::string text, message;
    } bad[] = {
        {"", "--x: not a number: ''"},
        {"-1", "--x: not a number: '-1'"},
        {"4G", "--x: not a number: '4G'"},
        {"12 ", "--x: not a number: '12 '"},
        {"18446744073709551616", "--x: out of range (more than 64 bits): '18446744073709551616'"},
        {"17592186044416M", "--x: too large: '17592186044416M'"},
    };
    for (const auto& b : bad) {
        try {
            parse_number("--x", b.text);
            ADD_FAILURE() << b.text << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }
}

} // namespace
} // namespace vestrel::cli
