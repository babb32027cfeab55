// The writer behind every output: a set of files moves as one, or not at all,
// even when its last rename fails or another run writes the same files.
#include "run_vestrel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(WriteFiles, AFailedSecondRenamePutsTheFirstFileBack)
{
    const struct {
        const char* name;
        bool old_pair;
    } rows[] = {{"over an old pair", true}, {"where there was none", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir tmp;
        const fs::path img = tmp.path() / "o.img", elf = tmp.path() / "o.elf";
        if (r.old_pair) {
            write_bytes(img, bytes_of("old image"));
            write_bytes(elf, bytes_of("old container"));
        }
        // Empty in the second row, so there the first file, already renamed into place, has to
        // disappear again.
        const auto before = folder_listing(tmp.path());
        const auto new_img = bytes_of("new image"), new_elf = bytes_of("new container");
        // Index 1 is the container's rename. It fails the way rename does, with -1 and errno set,
        // while the image's rename before it really happens.
        const WriteSeam fail_second{[](std::size_t i, const char* from, const char* to) {
            if (i == 1) {
                errno = EIO;
                return -1;
            }
            return std::rename(from, to);
        }};
        try {
            write_files_atomically({{img, &new_img}, {elf, &new_elf}}, fail_second);
            ADD_FAILURE() << "the failed rename was not reported";
        } catch (const std::runtime_error& e) {
            // The message must name the file whose rename failed, followed by the system's text
            // for EIO.
            EXPECT_EQ(std::string(e.what()), elf.string() + ": Input/output error");
        }
        EXPECT_EQ(folder_listing(tmp.path()), before) << "a temporary or backup file is left";
        if (r.old_pair) {
            EXPECT_EQ(read_file(img), bytes_of("old image"));
            EXPECT_EQ(read_file(elf), bytes_of("old container"));
        }
    }
}

// Writer A pauses between its two renames; writer B, started in that pause,
// must wait for A's folder lock, so the pair ends as B's, never half A's.
TEST(WriteFiles, TwoWritersOfOnePairTakeTurns)
{
    TempDir tmp;
    const fs::path img = tmp.path() / "o.img", elf = tmp.path() / "o.elf";
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // The two writers are separate processes, as two runs of the tool would be.
    const pid_t a = fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
        close(pipefd[0]);
        const auto a_img = bytes_of("A image"), a_elf = bytes_of("A container");
        const WriteSeam pause{[&](std::size_t i, const char* from, const char* to) {
            if (i == 1) {
                // Tells the parent that A's first rename is done and the second still to come. The
                // 0.3 s that follow give B time to start while the pair is half replaced.
                const char c = 'x';
                (void)!write(pipefd[1], &c, 1);
                usleep(300'000);
            }
            return std::rename(from, to);
        }};
        try {
            write_files_atomically({{img, &a_img}, {elf, &a_elf}}, pause);
        } catch (...) {
            _exit(1);
        }
        // _exit skips destructors, so the child's copy of tmp does no clean-up in the folder the
        // parent is still using.
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 if A dies before its signal,
    // instead of waiting forever.
    close(pipefd[1]);
    char c = 0;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1) << "writer A never reached its second rename";
    close(pipefd[0]);
    const auto b_img = bytes_of("B image"), b_elf = bytes_of("B container");
    write_files_atomically({{img, &b_img}, {elf, &b_elf}});
    int status = 0;
    ASSERT_EQ(waitpid(a, &status, 0), a);
    // A has to succeed as well: B's content alone would not show that A's write went through.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(img), bytes_of("B image"));
    EXPECT_EQ(read_file(elf), bytes_of("B container"));
    // The listing is sorted, hence o.elf first; an exact match also rules out a leftover lock or
    // temporary file.
    EXPECT_EQ(folder_listing(tmp.path()), (std::vector<std::string>{"o.elf", "o.img"}));
}

} // namespace
} // namespace vestrel::test
