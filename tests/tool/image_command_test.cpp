// The image subcommands as a firmware engineer's build runs them: exit codes,
// one-line errors, nothing written on a refusal, byte-identical outputs, and
// the steps agreeing with `build`.
#include "tool_fixture.h"

#include "byte_order.h"
#include "image_build.h"
#include "loader_fixture.h"
#include "memory_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace vestrel::test {
namespace {

namespace fs = std::filesystem;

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
void expect_refused(const ToolRun& run, const std::string& command, const std::string& message)
{
    EXPECT_EQ(run.exit_code, 1) << message;
    EXPECT_EQ(run.err.rfind("vestrel " + command + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(ImageCommand, HelpAndVersionGoToStdout)
{
    for (const std::string cmd : {"compress", "link", "container", "build"}) {
        const ToolRun help = run_vestrel({cmd, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out.rfind("usage: vestrel " + cmd, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        const ToolRun version = run_vestrel({cmd, "--version"});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.out.rfind("vestrel ", 0), 0u);
    }
    const ToolRun top = run_vestrel({"--help"});
    for (const std::string cmd : {"compress", "link", "container", "build", "run"})
        EXPECT_NE(top.out.find("  " + cmd + " "), std::string::npos) << top.out;
}

TEST_F(ImageCommand, UsageErrorsExitTwo)
{
    const auto k = kernel({1, 2, 3}).string();
    const std::vector<std::vector<std::string>> rows = {
        {"build", k},                                     // no output
        {"build", "-o", at("x").string()},                // no kernel
        {"build", k, k, "-o", at("x").string()},          // two kernels
        {"compress", k, "-o", at("x").string(), "--lc"},  // missing value
        {"compress", k, "-o", at("x").string(), "--lc", "one"},
        {"link", k, "-o", at("x").string(), "--lc", "1"}, // link takes no settings
        {"container", k, "-o", at("x").string(), "--frobnicate"},
        {"build", k, "-o", at("x.elf").string()},         // image and container the same file
    };
    for (const auto& args : rows) {
        const ToolRun r = run_vestrel(args);
        EXPECT_EQ(r.exit_code, 2) << args[1] << " " << r.err;
        EXPECT_EQ(r.err.rfind("vestrel " + args[0] + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(folder_listing(tmp.path()), std::vector<std::string>{"kernel.bin"});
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
        ASSERT_EQ(ftruncate(fd, 24'772'609), 0); // sparse: refused from its length alone
        close(fd);
    }
    auto payload = lzma_compress(kernel_like(20'000, 1), {});
    payload[0] = 225;
    const auto bad_payload = kernel(payload, "bad.lzma");
    // lc 8, lp 4: a whole stream, but its workspace cannot end inside 32 MiB.
    const auto wide_payload = kernel(lzma_compress(kernel_like(20'000, 1), {8, 4, 4, 8u << 20}), "wide.lzma");
    const auto odd_image = kernel(std::vector<std::uint8_t>(4097, 0), "odd.img");
    write_bytes(at("old.img"), {'o', 'l', 'd'});
    write_bytes(at("old.elf"), {'o', 'l', 'd'});
    const auto before = folder_listing(tmp.path());

    const std::string out = at("old.img").string();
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
        if (r.message.find("lc + lp = 12") != std::string::npos && !wide_refused)
            continue;
        const ToolRun run = run_vestrel(r.args);
        expect_refused(run, r.args[0], r.message);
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
    const auto img = kernel(link_image(default_loader_objects(), payload).raw, "good.img").string();
    const auto header_cut = kernel(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 10), "header.lzma");
    const auto stream_cut = kernel(std::vector<std::uint8_t>(payload.begin(), payload.end() - 1), "cut.lzma");
    auto zero_size = payload;
    store_le32(&zero_size[5], 0);
    const auto bad_header = kernel(zero_size, "zero.lzma");
    const auto empty_image = kernel({}, "empty.img");
    fs::create_directory(at("folder"));
    const auto before = folder_listing(tmp.path());

    const std::string missing = at("missing/out").string(); // in a folder that does not exist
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
        const ToolRun run = run_vestrel(r.args);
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
    fs::permissions(locked, fs::perms::none);
    fs::create_directory(at("ro"));
    fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = folder_listing(tmp.path());

    const ToolRun unreadable = run_vestrel({"build", locked.string(), "-o", at("x.img").string()});
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.err, "vestrel build: " + locked.string() + ": Permission denied\n");
    const ToolRun read_only = run_vestrel({"build", k.string(), "-o", (at("ro") / "x.img").string()});
    EXPECT_EQ(read_only.exit_code, 1);
    EXPECT_EQ(read_only.err, "vestrel build: " + (at("ro") / "x.img").string() + ": Permission denied\n");
    EXPECT_EQ(folder_listing(tmp.path()), before);
    EXPECT_TRUE(folder_listing(at("ro")).empty());
    fs::permissions(at("ro"), fs::perms::owner_all); // so that the folder can be removed
}

TEST_F(ImageCommand, BuildEqualsItsThreeStepsAndRepeatsByteForByte)
{
    const auto k = kernel(kernel_like(150'000, 2)).string();
    const ToolRun b1 = run_vestrel({"build", k, "-o", at("a.img").string()});
    ASSERT_EQ(b1.exit_code, 0) << b1.err;
    const ToolRun b2 = run_vestrel({"build", k, "-o", at("b.img").string(), "--elf", at("b.container").string()});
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
    ASSERT_GT(img.size(), payload.size() + 8);
    const auto tail = img.end() - static_cast<std::ptrdiff_t>(payload.size() + 7);
    const auto found = std::search(tail, img.end(), payload.begin(), payload.end());
    ASSERT_NE(found, img.end()) << "payload not at the image's end";
    EXPECT_TRUE(std::all_of(found + static_cast<std::ptrdiff_t>(payload.size()), img.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(img.size() % 8, 0u);

    // The summary: sizes, ratio, image, room, workspace against RAM, files.
    char ram_end[48];
    std::snprintf(ram_end, sizeof ram_end, "below the end of RAM at 0x%08X", memory_map::ram_end);
    for (const std::string& line : std::vector<std::string>{"kernel          150,000 bytes", "payload ", "% of the kernel", "image  ",
                                   "left below the link base 0x81800000", "workspace  ends at 0x", ram_end, "raw image  " + at("a.img").string(),
                                   "container  " + at("a.elf").string()})
        EXPECT_NE(b1.out.find(line), std::string::npos) << line << "\n" << b1.out;
    EXPECT_EQ(b1.err, "") << "progress belongs on a terminal only";
}

TEST_F(ImageCommand, KernelOfExactlyTheRoomIsAcceptedAndOneByteMoreRefused)
{
    // Compressible, so the accepted case is cheap; the workspace still has to
    // fit, and with lc + lp = 3 it does in 32 MiB.
    std::vector<std::uint8_t> bytes(24'772'608);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i / 4096);
    const auto k = kernel(bytes);
    const ToolRun ok = run_vestrel({"build", k.string(), "-o", at("max.img").string()});
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_NE(ok.out.find("kernel       24,772,608 bytes"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("room                  0 bytes left"), std::string::npos) << ok.out;
    const auto img = read_file(at("max.img"));
    ASSERT_GT(img.size(), 0x18u);

    bytes.push_back(0);
    const auto k2 = kernel(bytes, "over.bin");
    const ToolRun over = run_vestrel({"build", k2.string(), "-o", at("over.img").string()});
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_NE(over.err.find("kernel of 24,772,609 bytes"), std::string::npos) << over.err;
    EXPECT_FALSE(fs::exists(at("over.img")));
    EXPECT_FALSE(fs::exists(at("over.elf")));
}

} // namespace
} // namespace vestrel::test
