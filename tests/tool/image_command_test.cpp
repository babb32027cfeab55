// The image subcommands as a firmware engineer's build runs them: exit codes,
// one-line errors, nothing written on a refusal, byte-identical outputs, and
// the steps agreeing with `build`.
#include "run_vestrel.h"

#include "byte_order.h"
#include "container.h"
#include "image_cache.h"
#include "image_link.h"
#include "inputs.h"
#include "lzma_header.h"
#include "memory_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel::test {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a fresh fixture for each test, so each one works in its own TempDir and can
// compare whole folder listings without seeing another test's files. The helper that writes a file
// and returns its path also serves for payloads and images, under the name passed in.
class ImageCommand : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path at(const std::string& name) const { return tmp.path() / name; }
    fs::path kernel(const std::vector<std::uint8_t>& bytes, const std::string& name = "kernel.bin")
    {
        write_bytes(at(name), bytes);
        return at(name);
    }
};

// Refused as a firmware build expects: exit 1, nothing on stdout, and one
// line on stderr naming the command and the reason.
void expect_refused(const ProgramResult& run, const std::string& command, const std::string& message)
{
    EXPECT_EQ(run.exit_code, 1) << message;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // same idiom checks usage texts and summary lines further down.
    EXPECT_EQ(run.err.rfind("vestrel " + command + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    // Counting newlines proves both that the message ends its line and that no second line
    // follows, such as a usage text or a follow-up error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(ImageCommand, HelpAndVersionGoToStdout)
{
    // `run` is left out of this list and is looked for only in the top-level help below.
    for (const std::string cmd : {"compress", "link", "container", "build"}) {
        const ProgramResult help = run_vestrel({cmd, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out.rfind("usage: vestrel " + cmd, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        const ProgramResult version = run_vestrel({cmd, "--version"});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.out.rfind("vestrel ", 0), 0u);
    }
    const ProgramResult top = run_vestrel({"--help"});
    // The two spaces before and the one after tie the match to an entry in the command list, so a
    // command name that merely occurs in a sentence does not count.
    for (const std::string cmd : {"compress", "link", "container", "build", "run"})
        EXPECT_NE(top.out.find("  " + cmd + " "), std::string::npos) << top.out;
}

TEST_F(ImageCommand, UsageErrorsExitTwo)
{
    // Three bytes are enough of a kernel here, because the command line is expected to be turned
    // down before the contents matter.
    const auto k = kernel({1, 2, 3}).string();
    const std::vector<std::vector<std::string>> rows = {
        {"build", k},                                     // no output
        {"build", "-o", at("x").string()},                // no kernel
        {"build", k, k, "-o", at("x").string()},          // two kernels
        {"compress", k, "-o", at("x").string(), "--lc"},  // missing value
        {"compress", k, "-o", at("x").string(), "--lc", "one"},
        {"link", k, "-o", at("x").string(), "--lc", "1"}, // link takes no settings
        {"container", k, "-o", at("x").string(), "--frobnicate"},
    };
    for (const auto& args : rows) {
        const ProgramResult r = run_vestrel(args);
        // Exit code 2 marks a wrong command line, while 1 is kept for a well-formed command that
        // fails. That is why expect_refused, which demands 1, is not used here.
        EXPECT_EQ(r.exit_code, 2) << args[1] << " " << r.err;
        EXPECT_EQ(r.err.rfind("vestrel " + args[0] + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The input is still the only entry after all the rows, so none of them created x, a container
    // beside it or a temporary file.
    EXPECT_EQ(folder_listing(tmp.path()), std::vector<std::string>{"kernel.bin"});
    // A number past 64 bits is out of range, not "not a number".
    const ProgramResult huge = run_vestrel({"run", k, "--load-addr", "99999999999999999999"});
    // The value given is about 1.0e20, above the 64-bit maximum of 18,446,744,073,709,551,615, so
    // a parser must tell overflow apart from a malformed number.
    EXPECT_EQ(huge.exit_code, 2);
    EXPECT_NE(huge.err.find("--load-addr: out of range"), std::string::npos) << huge.err;
}

// "--" ends the options, so a file whose name starts with a dash can be given.
TEST_F(ImageCommand, DoubleDashEndsTheOptions)
{
    kernel(kernel_like(20'000, 5), "-dash.bin");
    // env -C changes the working directory first, so the kernel can be named by its bare file
    // name. An absolute path starts with a slash and would never be mistaken for an option, which
    // would leave "--" untested.
    const ProgramResult r = run_program({"env", "-C", tmp.path().string(), VESTREL_TOOL_PATH, "build", "-o", "x.img", "--",
                                   "-dash.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // No --elf was given, so the container's name comes from the raw image's: x.img leads to x.elf
    // in the same folder.
    EXPECT_TRUE(fs::exists(at("x.img")) && fs::exists(at("x.elf")));

    // The image gets a leading dash only now, so that `run` is tested on its own parsing of "--"
    // with an image already known to build.
    fs::rename(at("x.img"), at("-x.img"));
    const ProgramResult boot = run_program({"env", "-C", tmp.path().string(), VESTREL_TOOL_PATH, "run",
                                      "--kernel-instructions", "0", "--", "-x.img"});
    EXPECT_EQ(boot.exit_code, 0) << boot.err;
}

// A summary that cannot be written all is an error, not silence.
TEST_F(ImageCommand, AShortWriteToStdoutIsAnError)
{
    const auto k = kernel(kernel_like(20'000, 6)).string();
    // One row prints help and the other does real work before printing its summary, so both ways
    // of writing to stdout are covered.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"build", k, "-o", at("x.img").string()}}) {
        // /dev/full opens normally and fails each write with ENOSPC. The shell takes the tool's
        // path as $0 and the remaining arguments as "$@", so no quoting is needed, and exec
        // replaces the shell so that the exit code seen is the tool's own.
        std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", VESTREL_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramResult r = run_program(argv);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_NE(r.err.find("standard output: No space left on device"), std::string::npos) << r.err;
    }
}

// Every refusal: exit 1, one line naming the file, and no output file, not
// even a temporary one; an output that existed before is left as it was.
TEST_F(ImageCommand, RefusalsWriteNothing)
{
    const auto k = kernel(kernel_like(20'000, 1));
    const auto empty = kernel({}, "empty.bin");
    const auto big = at("big.bin");
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This is one byte over the limit of 24,772,608. ftruncate sets the length without writing
        // data, so the file costs next to no disk or time.
        ASSERT_EQ(ftruncate(fd, 24'772'609), 0); // sparse: refused from its length alone
        close(fd);
    }
    auto payload = lzma_compress(kernel_like(20'000, 1), {});
    // An LZMA properties byte is (pb * 5 + lp) * 9 + lc, which peaks at (4 * 5 + 4) * 9 + 8 = 224.
    // The limit, 225, is therefore the smallest value that encodes no valid settings, and the rest
    // of the payload stays intact.
    payload[0] = LzmaProperties::byte_limit;
    const auto bad_payload = kernel(payload, "bad.lzma");
    // lc 8, lp 4: a whole stream, but its workspace cannot end inside 32 MiB.
    const auto wide_payload = kernel(lzma_compress(kernel_like(20'000, 1), {8, 4, 4, 8u << 20}), "wide.lzma");
    // 4,097 is 4 * 1,024 + 1, so the image is just one byte past a whole number of 32-bit words.
    const auto odd_image = kernel(std::vector<std::uint8_t>(4097, 0), "odd.img");
    write_bytes(at("old.img"), {'o', 'l', 'd'});
    write_bytes(at("old.elf"), {'o', 'l', 'd'});
    // Taken after the inputs and the old outputs are in place, so a later difference can come only
    // from the tool. The listing holds names, which is why the old contents are compared
    // separately in the loop.
    const auto before = folder_listing(tmp.path());

    const std::string out = at("old.img").string();
    // Most rows aim at old.img, whose default container is old.elf, so a premature write would
    // damage a file that the loop checks. Each message is only the telling part of the line, and
    // expect_refused checks the rest.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"build", empty.string(), "-o", out}, "empty.bin: empty kernel"},
        {{"build", big.string(), "-o", out}, "big.bin: kernel of 24,772,609 bytes is over the limit of the 24,772,608"},
        {{"compress", big.string(), "-o", out}, "24,772,609 bytes"},
        {{"build", k.string(), "-o", out, "--lc", "8", "--lp", "4", "--pb", "4"}, "lc + lp = 12"},
        {{"build", k.string(), "-o", out, "--lc", "9"}, "lc 9 is over its limit of 8"},
        {{"build", k.string(), "-o", out, "--pb", "5"}, "pb 5"},
        {{"compress", k.string(), "-o", out, "--dict", "1K"}, "dictionary size 1,024"},
        {{"link", bad_payload.string(), "-o", out}, "bad.lzma: payload properties byte 225"},
        {{"link", k.string(), "-o", out}, "kernel.bin: payload"},
        {{"link", wide_payload.string(), "-o", out}, "wide.lzma: decoder workspace for lc + lp = 12 (12,590,296 bytes"},
        {{"container", odd_image.string(), "-o", out}, "odd.img: image of 4,097 bytes is not a multiple of 4"},
        {{"build", at("missing.bin").string(), "-o", out}, "missing.bin: No such file or directory"},
        // The container cannot be written: the old raw image must survive too.
        {{"build", k.string(), "-o", out, "--elf", at("missing/old.elf").string()}, "missing/old.elf: No such file"},
    };
    // lc + lp = 12 overflows RAM only with the default 32 MiB setting.
    const bool wide_refused = std::uint64_t{memory_map::link_base} + 0x10000 + memory_map::workspace_bytes(12) >
                              memory_map::ram_end;
    for (const auto& r : rows) {
        // LZMA needs 768 << (lc + lp) literal probabilities, 3,145,728 of them for 12, which makes
        // the workspace 12,590,296 bytes. From a link base of 0x81800000 plus 0x10000 it would end
        // at 0x82411CD8. Where RAM reaches further than that the settings are valid, so the two
        // rows that expect this refusal are skipped.
        if (r.message.find("lc + lp = 12") != std::string::npos && !wide_refused)
            continue;
        const ProgramResult run = run_vestrel(r.args);
        expect_refused(run, r.args[0], r.message);
        // A leftover temporary file would show up here as an extra name, and a deleted input or
        // output as a missing one.
        EXPECT_EQ(folder_listing(tmp.path()), before) << r.message;
        EXPECT_EQ(read_file(at("old.img")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(read_file(at("old.elf")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
}

// Inputs that cannot be read or are not what they claim, and outputs that
// cannot be written: one line, exit 1, and no file left anywhere, not even
// the raw image when only its container cannot be written.
TEST_F(ImageCommand, BadInputsAndUnwritableOutputsLeaveNothingBehind)
{
    const auto kernel_bytes = kernel_like(20'000, 3);
    const auto k = kernel(kernel_bytes).string();
    const auto payload = lzma_compress(kernel_bytes, {});
    const auto p = kernel(payload, "good.lzma").string();
    // The image is linked in-process from the default loader objects, so the container rows have a
    // valid input without depending on the tool's own `link`.
    const auto img = kernel(link_image(default_loader_objects(), payload).raw, "good.img").string();
    // A .lzma header takes 13 bytes: 1 for properties, 4 for the dictionary size and 8 for the
    // uncompressed size. Ten bytes end in the middle of the size field.
    const auto header_cut = kernel(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 10), "header.lzma");
    // Only the last byte is missing, so the header still reads correctly and the fault can be
    // found only by following the stream to its end.
    const auto stream_cut = kernel(std::vector<std::uint8_t>(payload.begin(), payload.end() - 1), "cut.lzma");
    // Works on a copy, so that only the recorded size changes and the good payload stays available
    // for the rows that test the output path.
    auto zero_size = payload;
    store_lzma_size(zero_size, 0);
    const auto bad_header = kernel(zero_size, "zero.lzma");
    const auto empty_image = kernel({}, "empty.img");
    fs::create_directory(at("folder"));
    // The directory is created before this listing and so belongs to the expected state. Its
    // contents are checked on their own in the loop.
    const auto before = folder_listing(tmp.path());

    const std::string missing = at("missing/out").string(); // in a folder that does not exist
    // Using a regular file as a parent directory gives ENOTDIR, whereas a parent that does not
    // exist gives ENOENT. Both must reach the user as the system's own wording.
    const std::string under_file = (fs::path(k) / "out").string(); // a regular file as its folder
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"build", at("folder").string(), "-o", at("x.img").string()}, "folder: Is a directory"},
        {{"container", at("folder").string(), "-o", at("x.elf").string()}, "folder: Is a directory"},
        {{"link", at("none.lzma").string(), "-o", at("x.img").string()}, "none.lzma: No such file or directory"},
        {{"container", at("none.img").string(), "-o", at("x.elf").string()}, "none.img: No such file or directory"},
        {{"link", header_cut.string(), "-o", at("x.img").string()}, "header.lzma: payload of 10 bytes cannot hold"},
        {{"link", stream_cut.string(), "-o", at("x.img").string()}, "cut.lzma: payload stream is incomplete"},
        {{"link", bad_header.string(), "-o", at("x.img").string()}, "zero.lzma: payload header records a kernel size of 0"},
        {{"container", empty_image.string(), "-o", at("x.elf").string()}, "empty.img: empty image"},
        {{"compress", k, "-o", missing}, "missing/out: No such file or directory"},
        {{"link", p, "-o", missing}, "missing/out: No such file or directory"},
        {{"container", img, "-o", missing}, "missing/out: No such file or directory"},
        {{"build", k, "-o", missing}, "missing/out: No such file or directory"},
        {{"build", k, "-o", under_file}, "kernel.bin/out: Not a directory"},
        {{"build", k, "-o", at("x.img").string(), "--elf", missing}, "missing/out: No such file or directory"},
    };
    for (const auto& r : rows) {
        const ProgramResult run = run_vestrel(r.args);
        expect_refused(run, r.args[0], r.message);
        EXPECT_EQ(folder_listing(tmp.path()), before) << r.message;
        EXPECT_TRUE(folder_listing(at("folder")).empty()) << r.message;
    }
}

// Permissions hold nobody back who runs as root, as CI does; there the
// cases above (a folder as the kernel, a file as the output's folder) stand
// in for them.
TEST_F(ImageCommand, UnreadableKernelAndReadOnlyFolderLeaveNothingBehind)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads and writes regardless of permissions";
    const auto k = kernel(kernel_like(20'000, 4));
    const auto locked = kernel(kernel_like(20'000, 4), "locked.bin");
    // With no permission bits set, even the owner's open fails with EACCES, so the refusal comes
    // from reading the kernel and not from the output.
    fs::permissions(locked, fs::perms::none);
    fs::create_directory(at("ro"));
    // Read and execute without write lets the folder be listed and entered, but no file, final or
    // temporary, can be created in it.
    fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = folder_listing(tmp.path());

    const ProgramResult unreadable = run_vestrel({"build", locked.string(), "-o", at("x.img").string()});
    EXPECT_EQ(unreadable.exit_code, 1);
    // The whole line is compared here, so the message must carry the path just as it was given,
    // the system's reason and nothing else.
    EXPECT_EQ(unreadable.err, "vestrel build: " + locked.string() + ": Permission denied\n");
    const ProgramResult read_only = run_vestrel({"build", k.string(), "-o", (at("ro") / "x.img").string()});
    EXPECT_EQ(read_only.exit_code, 1);
    EXPECT_EQ(read_only.err, "vestrel build: " + (at("ro") / "x.img").string() + ": Permission denied\n");
    EXPECT_EQ(folder_listing(tmp.path()), before);
    EXPECT_TRUE(folder_listing(at("ro")).empty());
    fs::permissions(at("ro"), fs::perms::owner_all); // so that the folder can be removed
}

// Every file in the folder with its size and a hash of its bytes, to show
// that nothing changed.
std::vector<std::string> snapshot(const fs::path& dir)
{
    // An entry for a regular file looks like "o.img 3 bytes, hash N", and directories and symlinks
    // appear by name alone. Modes are not recorded, so a test that cares about permissions has to
    // check them itself.
    std::vector<std::string> files;
    for (const auto& name : folder_listing(dir)) {
        std::string entry = name;
        // is_regular_file follows symlinks, so the second condition is what keeps a link to a file
        // from being hashed as if it were a file of its own.
        if (fs::is_regular_file(dir / name) && !fs::is_symlink(dir / name)) {
            const auto bytes = read_file(dir / name);
            std::uint64_t h = 14695981039346656037ull; // FNV-1a
            for (const std::uint8_t b : bytes)
                h = (h ^ b) * 1099511628211ull;
            entry += " " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(h);
        }
        files.push_back(entry);
    }
    return files;
}

// An output that is an input, or the other output, under any name: refused
// before anything is read or written.
TEST_F(ImageCommand, AnOutputThatIsAnInputOrTheOtherOutputIsRefused)
{
    const auto kernel_bytes = kernel_like(20'000, 7);
    const auto k = kernel(kernel_bytes).string();
    const auto payload = lzma_compress(kernel_bytes, {});
    const auto p = kernel(payload, "k.lzma").string();
    const auto img = kernel(link_image(default_loader_objects(), payload).raw, "k.img").string();
    // These two aliases need different detection. The symlink can be resolved to the kernel's
    // path, but a hard link is a second name for the same inode, which comparing paths cannot
    // reveal.
    fs::create_symlink(k, at("link.bin"));
    fs::create_hard_link(k, at("hard.bin"));
    write_bytes(at("same.img"), {'o', 'l', 'd'});
    // Contents matter here as well as names, because an output that overwrote its own input would
    // leave the folder listing unchanged.
    const auto before = snapshot(tmp.path());
    // Joining "." keeps it in the path, so the two strings differ while naming the same file.
    // Nothing exists at x yet, so there is no inode to compare.
    const std::string dot_x = (tmp.path() / "." / "x").string(), x = at("x").string();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"compress", k, "-o", k}, k + ": the payload would be the same file as the kernel " + k},
        {{"compress", k, "-o", at("link.bin").string()}, "link.bin: the payload would be the same file as the kernel"},
        {{"build", at("hard.bin").string(), "-o", k}, "the raw image would be the same file as the kernel"},
        {{"link", p, "-o", p}, "k.lzma: the raw image would be the same file as the payload"},
        {{"container", img, "-o", img}, "k.img: the ELF container would be the same file as the raw image"},
        // Neither exists yet: compared by normalised absolute path.
        {{"build", k, "-o", x, "--elf", dot_x}, dot_x + ": the ELF container would be the same file as the raw image " + x},
        {{"build", k, "-o", at("same.img").string(), "--elf", (tmp.path() / "." / "same.img").string()},
         "the ELF container would be the same file as the raw image"},
        {{"build", k, "-o", at("x.elf").string()}, "x.elf: the ELF container would be the same file"},
    };
    for (const auto& r : rows) {
        const ProgramResult run = run_vestrel(r.args);
        expect_refused(run, r.args[0], r.message);
        // Repeating the comparison per row pins a change on the row that caused it. It also keeps
        // the rows independent, since they share the same input files.
        EXPECT_EQ(snapshot(tmp.path()), before) << r.message;
    }
}

// Files that are not what they claim, or far too large: refused from stat
// alone, naming the limit, without reading them (the address space is capped
// below the file's size) and without waiting on a FIFO.
TEST_F(ImageCommand, InputsAreCheckedBeforeTheyAreRead)
{
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A tool
    // that opened it before checking the file type would hang.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    // 4 GiB is exactly 2^32, which becomes 0 if a length is cut to 32 bits, so this size also
    // shows that lengths are kept in 64 bits. 1 TiB is 2^40.
    for (const auto& [name, size] : {std::pair<std::string, off_t>{"4g", off_t{1} << 32}, {"1t", off_t{1} << 40}}) {
        const int fd = open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(ftruncate(fd, size), 0); // sparse: takes no disk
        close(fd);
    }
    // The magic and the next three bytes are a plausible start of a 32-bit big-endian ELF file, so
    // the file is taken for ELF and then found to stop at 10 of the header's 52 bytes.
    write_bytes(at("short.elf"), {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0});
    // A length that is a multiple of 4 passes as a raw image, so the row that uses it fails on its
    // load address instead: 0x9FFFFFFC plus 4 bytes ends at 0xA0000000, beyond the RAM that a
    // board can have.
    write_bytes(at("four.img"), {0, 0, 0, 0});
    const auto before = folder_listing(tmp.path());
    const std::string out = at("out").string();
    // The figure is the distance between the two addresses: 0x81800000 - 0x80060000 = 0x017A0000,
    // or 24,772,608 bytes.
    const std::string image_limit = "24,772,608 bytes (0x017A0000) from 0x80060000 up to the link base";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"link", at("fifo").string(), "-o", out}, "fifo: not a regular file"},
        {{"container", at("fifo").string(), "-o", out}, "fifo: not a regular file"},
        {{"build", at("fifo").string(), "-o", out}, "fifo: not a regular file"},
        {{"run", at("fifo").string()}, "fifo: not a regular file"},
        {{"link", at("4g").string(), "-o", out}, "4g: payload of 4,294,967,296 bytes cannot fit an image, which is limited to the " + image_limit},
        {{"container", at("4g").string(), "-o", out}, "4g: image of 4,294,967,296 bytes is over the limit of the " + image_limit},
        {{"run", at("4g").string()}, "4g: file of 4,294,967,296 bytes is over the limit of 269,484,032 bytes (the largest board RAM, 256 MiB"},
        {{"link", at("1t").string(), "-o", out}, "1t: payload of 1,099,511,627,776 bytes"},
        {{"container", at("1t").string(), "-o", out}, "1t: image of 1,099,511,627,776 bytes"},
        {{"run", at("1t").string()}, "1t: file of 1,099,511,627,776 bytes"},
        {{"build", at("1t").string(), "-o", out}, "1t: kernel of 1,099,511,627,776 bytes is over the limit"},
        {{"run", at("short.elf").string()}, "short.elf: truncated ELF file: 10 bytes, less than the 52-byte ELF header"},
        {{"run", at("four.img").string(), "--load-addr", "0x9FFFFFFC"}, "does not fit the board's RAM at load address 0x9FFFFFFC"},
    };
    for (const auto& r : rows) {
        // prlimit caps the address space at 1 GiB, so trying to load even the 4 GiB file would
        // fail with a different error. timeout ends a blocked run after 20 seconds with exit code
        // 124, which expect_refused rejects because it wants 1.
        std::vector<std::string> argv{"timeout", "20", "prlimit", "--as=" + std::to_string(1u << 30), VESTREL_TOOL_PATH};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        expect_refused(run_program(argv), r.args[0], r.message);
        EXPECT_EQ(folder_listing(tmp.path()), before) << r.message;
    }
}

// The raw image and its container are one result: a build that cannot
// replace one replaces neither, and a replaced file keeps its mode.
TEST_F(ImageCommand, BuildReplacesBothOutputsOrNeither)
{
    const auto k = kernel(kernel_like(20'000, 8)).string();
    write_bytes(at("o.img"), {'o', 'l', 'd'});
    fs::create_directory(at("folder"));
    const auto before = snapshot(tmp.path());
    // A directory cannot be replaced by a file, so the container is the half that fails, while the
    // raw image on its own could have been replaced without trouble.
    const ProgramResult refused = run_vestrel({"build", k, "-o", at("o.img").string(), "--elf", at("folder").string()});
    expect_refused(refused, "build", "folder: Is a directory");
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_TRUE(folder_listing(at("folder")).empty());

    write_bytes(at("o.elf"), {'o', 'l', 'd'});
    // The modes become 0640 and 0750. They differ from each other, so giving both outputs the same
    // mode, or swapping them, would be noticed.
    fs::permissions(at("o.img"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(at("o.elf"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const ProgramResult ok = run_vestrel({"build", k, "-o", at("o.img").string()});
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    // Rebuilding the container from the image on disk proves that both files are new and come from
    // the same build, without needing a stored reference.
    EXPECT_EQ(read_file(at("o.elf")), make_container(read_file(at("o.img"))));
    EXPECT_EQ(fs::status(at("o.img")).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::status(at("o.elf")).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// In a sticky folder only the folder's owner may replace another user's
// file; the build must see that before it replaces the raw image. Needs root
// to hand the files to other users.
TEST_F(ImageCommand, BuildInAStickyFolderChecksBothFilesFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    constexpr uid_t nobody = 65534, other = 12345;
    // The build below runs as an unprivileged user, who must be able to pass through this folder
    // to reach the kernel and the sticky folder. Mode 0755 allows that without letting that user
    // write here.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const auto k = kernel(kernel_like(20'000, 13)).string();
    const struct {
        const char* name;
        uid_t folder_owner;
        bool replaced;
    } rows[] = {{"folder of a third user", 0, false}, {"folder of the user who builds", nobody, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = at(std::string("sticky-") + std::to_string(r.folder_owner));
        fs::create_directory(dir);
        // Write access for everyone lets the user create temporary files here, so the sticky bit
        // alone decides whether an existing file may be replaced.
        fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
        ASSERT_EQ(chown(dir.c_str(), r.folder_owner, 0), 0);
        write_bytes(dir / "o.img", {'o', 'l', 'd'});
        write_bytes(dir / "o.elf", {'o', 'l', 'd'});
        // The raw image belongs to the user who builds and the container to someone else. In the
        // refused row the first replacement would therefore succeed and only the second fail,
        // which is just the half-finished result that must not happen.
        ASSERT_EQ(chown((dir / "o.img").c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown((dir / "o.elf").c_str(), other, other), 0);
        const auto before = snapshot(dir);
        // The ids match the `nobody` constant. Leaving uid 0 also drops root's effective
        // capabilities, which would otherwise override the sticky rule, and clearing the
        // supplementary groups removes access inherited from root.
        const ProgramResult run = run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         VESTREL_TOOL_PATH, "build", k, "-o", (dir / "o.img").string()});
        if (r.replaced) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(read_file(dir / "o.elf"), make_container(read_file(dir / "o.img")));
        } else {
            expect_refused(run, "build", "o.elf: belongs to another user in a sticky folder, so it cannot be replaced");
            EXPECT_EQ(snapshot(dir), before);
        }
    }
}

// Two builds of different kernels to the same pair at the same time: both
// succeed and the pair that remains is one of them, whole.
TEST_F(ImageCommand, ConcurrentBuildsOfOnePairLeaveAMatchingPair)
{
    // The two kernels differ in size and in how well they compress, so an image from one and a
    // container from the other cannot pass for a matching pair.
    const auto k1 = kernel(kernel_like(200'000, 9), "k1.bin").string();
    const auto k2 = kernel(random_bytes(60'000, 10), "k2.bin").string();
    const std::string img = at("o.img").string();
    for (int round = 0; round < 3; ++round) {
        std::vector<pid_t> pids;
        for (const auto& k : {k1, k2}) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                execl(VESTREL_TOOL_PATH, VESTREL_TOOL_PATH, "build", k.c_str(), "-o", img.c_str(), nullptr);
                // Reached only if execl fails. _exit leaves without running the parent's exit
                // handlers or flushing its copied buffers, and 127 then fails the status check
                // below.
                _exit(127);
            }
            pids.push_back(pid);
        }
        // Both children must be reaped before the files are read, because a build still running
        // could replace the pair between the two reads.
        for (const pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(read_file(at("o.elf")), make_container(read_file(img))) << "round " << round;
    }
    // The exact listing also shows that neither a lock file nor a temporary file outlives the six
    // builds.
    EXPECT_EQ(folder_listing(tmp.path()), (std::vector<std::string>{"k1.bin", "k2.bin", "o.elf", "o.img"}));
}

// SIGINT or SIGTERM mid-run: the run's scratch folder and any temporary
// output are removed, the old output stays, and the tool dies of the signal
// (130 or 143 in a shell). Each run is stopped once the files in question
// exist, so the signal lands while they do.
TEST_F(ImageCommand, InterruptedRunsLeaveNothingBehind)
{
    const auto kernel_bytes = kernel_like(400'000, 11);
    const auto k = kernel(kernel_bytes).string();
    const auto p = kernel(lzma_compress(kernel_bytes, {}), "k.lzma").string();
    // The image fills the whole room, so that writing its container takes long enough for the
    // polling loop to see the temporary file.
    const auto img = kernel(std::vector<std::uint8_t>(memory_map::kernel_room, 0x5A), "big.img").string();
    const fs::path scratch = at("scratch"), out_dir = at("out");
    fs::create_directory(scratch);
    fs::create_directory(out_dir);
    write_bytes(out_dir / "o.img", {'o', 'l', 'd'});
    write_bytes(out_dir / "o.elf", {'o', 'l', 'd'});
    const auto before = snapshot(out_dir);
    const std::string o_img = (out_dir / "o.img").string(), o_elf = (out_dir / "o.elf").string();

    // A linker that never finishes on its own, to be caught in flight.
    const fs::path tools = at("tools"), linker_pid = at("linker.pid");
    fs::create_directory(tools);
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string text = "#!/bin/sh\n" + body + "\n";
        write_bytes(tools / name, {text.begin(), text.end()});
        fs::permissions(tools / name, fs::perms::owner_all);
    };
    // This wrapper passes its arguments to the real objcopy. With the prefix pointing at the slow-
    // scripts, the link step gets as far as the linker instead of failing earlier for want of a
    // tool.
    script("slow-objcopy", "exec " VESTREL_CROSS_COMPILE "objcopy \"$@\"");
    // The pid is written under a temporary name and then renamed, so the file is complete as soon
    // as it can be seen. exec keeps the process id, so the recorded number is also that of the
    // sleep that stands in for the linker.
    script("slow-ld", "echo $$ > " + linker_pid.string() + ".new && mv " + linker_pid.string() + ".new " +
                          linker_pid.string() + " && exec sleep 600");

    enum Wait { scratch_folder, temp_beside_output, linker_started };
    const struct {
        std::vector<std::string> args;
        Wait wait;
        int sig;
    } rows[] = {
        {{"build", k, "-o", o_img}, scratch_folder, SIGINT},
        {{"link", p, "-o", o_img}, scratch_folder, SIGTERM},
        {{"link", p, "-o", o_img}, linker_started, SIGTERM},
        {{"container", img, "-o", o_elf}, temp_beside_output, SIGINT},
        {{"container", img, "-o", o_elf}, temp_beside_output, SIGTERM},
    };
    // Tells whether the files a row waits for exist at this moment. A name with a leading dot in
    // the output folder counts as a temporary file, since the outputs kept there, o.img and o.elf,
    // have none.
    const auto caught = [&](Wait w) {
        if (w == linker_started)
            return fs::exists(linker_pid);
        if (w == scratch_folder)
            return !folder_listing(scratch).empty();
        for (const auto& name : folder_listing(out_dir))
            if (name[0] == '.')
                return true;
        return false;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + strsignal(r.sig));
        bool signalled = false;
        for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The environment is changed in the child only, after the fork, so that neither
                // the test process nor the later rows see the private scratch folder or the slow
                // linker.
                setenv("TMPDIR", scratch.c_str(), 1);
                if (r.wait == linker_started)
                    setenv("CROSS_COMPILE", (tools / "slow-").c_str(), 1);
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                // execv takes pointers to non-const char but does not modify the strings. They
                // stay owned by the row, which outlives the call.
                std::vector<char*> argv{const_cast<char*>(VESTREL_TOOL_PATH)};
                for (const auto& a : r.args)
                    argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                execv(VESTREL_TOOL_PATH, argv.data());
                _exit(127);
            }
            int status = 0;
            bool ended = false;
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended.
            // The loop therefore stops either when the files appear or when the run finished too
            // soon, and in the second case the child is already reaped.
            while (!caught(r.wait) && !ended)
                ended = waitpid(pid, &status, WNOHANG) == pid;
            if (ended)
                continue; // finished before the files appeared; try again
            // SIGSTOP cannot be caught or blocked, so it freezes the tool wherever it is. Once
            // waitpid reports the stop, the files can no longer come or go, and the second look at
            // them is reliable.
            kill(pid, SIGSTOP);
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            if (WIFSTOPPED(status) && caught(r.wait)) {
                // The signal stays pending while the process is stopped and is acted on after
                // SIGCONT, so it arrives with the files still in place.
                kill(pid, r.sig);
                signalled = true;
            }
            kill(pid, SIGCONT);
            // A status that says "stopped" is neither of these two, so the loop goes on to wait
            // for the real end. If the run had ended before the stop took hold, the status already
            // says so and a further waitpid would fail.
            while (!WIFEXITED(status) && !WIFSIGNALED(status))
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (signalled) {
                // This requires death by the signal itself. A tool that cleaned up and then called
                // exit(130) would look alike in a shell but fail here.
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.sig) << "status " << status;
            }
        }
        ASSERT_TRUE(signalled) << "never caught the run with its files in place";
        EXPECT_TRUE(folder_listing(scratch).empty());
        EXPECT_EQ(snapshot(out_dir), before);
        if (r.wait == linker_started) {
            // Killed and reaped before the tool died, not left running.
            const auto text = read_file(linker_pid);
            // stoi stops at the newline that echo left after the digits.
            const pid_t linker = std::stoi(std::string(text.begin(), text.end()));
            // A process that was killed but not yet reaped still has its /proc entry, so this
            // checks for both.
            EXPECT_FALSE(fs::exists("/proc/" + std::to_string(linker))) << "the linker outlived the tool";
            // Keeps a failing test from leaving a ten-minute sleep behind on the machine.
            if (fs::exists("/proc/" + std::to_string(linker)))
                kill(linker, SIGKILL);
        }
    }

    // SIGKILL leaves a temporary file, which no later run trips over.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(VESTREL_TOOL_PATH, VESTREL_TOOL_PATH, "container", img.c_str(), "-o", o_elf.c_str(), nullptr);
        _exit(127);
    }
    // The rows above checked that the output folder was back to its old state, so a dotted name
    // seen now belongs to this child.
    while (!caught(temp_beside_output)) {
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The killed run's temporary file may still lie beside the output, so the same command must
    // cope with the leftover and still replace o.elf.
    const ProgramResult again = run_vestrel({"container", img, "-o", o_elf});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_file(o_elf), make_container(read_file(img)));
}

// build prints the settings it was given; link reads them back from the
// payload's header. The two summaries must agree.
TEST_F(ImageCommand, BuildSummaryAgreesWithLinkReadingThePayload)
{
    const auto k = kernel(kernel_like(50'000, 12)).string();
    // The settings go unchanged to both commands, so a difference between the summaries can come
    // only from how `build` and `link` obtain them.
    const std::vector<std::string> settings{"--lc", "3", "--lp", "0", "--pb", "1", "--dict", "1M"};
    std::vector<std::string> build{"build", k, "-o", at("b.img").string()}, compress{"compress", k, "-o", at("k.lzma").string()};
    build.insert(build.end(), settings.begin(), settings.end());
    compress.insert(compress.end(), settings.begin(), settings.end());
    const ProgramResult b = run_vestrel(build);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    ASSERT_EQ(run_vestrel(compress).exit_code, 0);
    const ProgramResult l = run_vestrel({"link", at("k.lzma").string(), "-o", at("l.img").string()});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    // Drops the lines that name output files, because the two commands write to different paths.
    // What remains has to match line for line and in the same order.
    const auto lines_of = [](const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("raw image", 0) != 0 && line.rfind("container", 0) != 0)
                lines.push_back(line);
        return lines;
    };
    EXPECT_EQ(lines_of(b.out), lines_of(l.out));
    // The byte follows from the settings: (1 * 5 + 0) * 9 + 3 = 48 = 0x30. The 1M given for the
    // dictionary is printed as 1,048,576 bytes.
    EXPECT_NE(b.out.find("(properties 0x30: lc 3, lp 0, pb 1; dictionary 1,048,576 bytes)"), std::string::npos) << b.out;
}

TEST_F(ImageCommand, BuildEqualsItsThreeStepsAndRepeatsByteForByte)
{
    const auto k = kernel(kernel_like(150'000, 2)).string();
    const ProgramResult b1 = run_vestrel({"build", k, "-o", at("a.img").string()});
    ASSERT_EQ(b1.exit_code, 0) << b1.err;
    // The second build uses other names and an explicit container path, so equal bytes also show
    // that no file name finds its way into the outputs.
    const ProgramResult b2 = run_vestrel({"build", k, "-o", at("b.img").string(), "--elf", at("b.container").string()});
    ASSERT_EQ(b2.exit_code, 0) << b2.err;
    ASSERT_EQ(run_vestrel({"compress", k, "-o", at("c.lzma").string()}).exit_code, 0);
    ASSERT_EQ(run_vestrel({"link", at("c.lzma").string(), "-o", at("c.img").string()}).exit_code, 0);
    ASSERT_EQ(run_vestrel({"container", at("c.img").string(), "-o", at("c.elf").string()}).exit_code, 0);

    const auto img = read_file(at("a.img")), elf = read_file(at("a.elf"));
    EXPECT_EQ(read_file(at("b.img")), img);
    EXPECT_EQ(read_file(at("b.container")), elf);
    EXPECT_EQ(read_file(at("c.img")), img);
    EXPECT_EQ(read_file(at("c.elf")), elf);
    EXPECT_EQ(elf, make_container(img));

    // The image ends with the payload, then fewer than 8 zero bytes that pad
    // image_end to a multiple of 8.
    const auto payload = read_file(at("c.lzma"));
    // Keeps the iterator arithmetic below inside the image, since the search starts payload.size()
    // + 7 bytes before its end.
    ASSERT_GT(img.size(), payload.size() + 8);
    // At most 7 zero bytes can follow the payload, so it has to start within this window. For a
    // payload of 1,001 bytes the window is 1,008 bytes long and leaves 8 possible starting points.
    // A copy found further forward would not count.
    const auto tail = img.end() - static_cast<std::ptrdiff_t>(payload.size() + 7);
    const auto found = std::search(tail, img.end(), payload.begin(), payload.end());
    ASSERT_NE(found, img.end()) << "payload not at the image's end";
    EXPECT_TRUE(std::all_of(found + static_cast<std::ptrdiff_t>(payload.size()), img.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(img.size() % 8, 0u);

    // The summary: sizes, ratio, image, room, workspace against RAM, files.
    char ram_end[48];
    // The end of RAM depends on how the memory map is set up, so the expected text is made from
    // the constant instead of being spelled out.
    std::snprintf(ram_end, sizeof ram_end, "below the end of RAM at 0x%08X", memory_map::ram_end);
    for (const std::string& line : std::vector<std::string>{"kernel          150,000 bytes", "payload ", "% of the kernel", "image  ",
                                   "left below the link base 0x81800000", "workspace  ends at 0x", ram_end, "raw image  " + at("a.img").string(),
                                   "container  " + at("a.elf").string()})
        EXPECT_NE(b1.out.find(line), std::string::npos) << line << "\n" << b1.out;
    // Stderr is captured here and is not a terminal, so a successful build must leave it empty.
    EXPECT_EQ(b1.err, "") << "progress belongs on a terminal only";
}

TEST_F(ImageCommand, KernelOfExactlyTheRoomIsAcceptedAndOneByteMoreRefused)
{
    // Compressible, so the accepted case is cheap; the workspace still has to
    // fit, and with lc + lp = 3 it does in 32 MiB.
    std::vector<std::uint8_t> bytes(24'772'608);
    // Runs of 4,096 equal bytes, whose value wraps to 0 after 256 runs, that is once per MiB. The
    // data repeats and so compresses to little.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i / 4096);
    const auto k = kernel(bytes);
    const ProgramResult ok = run_vestrel({"build", k.string(), "-o", at("max.img").string()});
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_NE(ok.out.find("kernel       24,772,608 bytes"), std::string::npos) << ok.out;
    // The kernel's length equals the distance from its load address to the link base, so the room
    // left is exactly 0 bytes, which must count as fitting.
    EXPECT_NE(ok.out.find("room                  0 bytes left"), std::string::npos) << ok.out;
    const auto img = read_file(at("max.img"));
    ASSERT_GT(img.size(), 0x18u);

    // Adds a single byte to the same contents, so that the length is the only thing that can turn
    // acceptance into refusal.
    bytes.push_back(0);
    const auto k2 = kernel(bytes, "over.bin");
    const ProgramResult over = run_vestrel({"build", k2.string(), "-o", at("over.img").string()});
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_NE(over.err.find("kernel of 24,772,609 bytes"), std::string::npos) << over.err;
    EXPECT_FALSE(fs::exists(at("over.img")));
    EXPECT_FALSE(fs::exists(at("over.elf")));
}

} // namespace
} // namespace vestrel::test
