/*
 * Gives the tool's tests their inputs and an outside view of the results: kernel-like bytes to
 * compress, a liblzma decode to compare against, a runner for the built `vestrel`, and small file
 * helpers. The functions share no state and can be called in any order. Failed setup or a failed
 * write throws, while a payload that doesn't decode is reported in the returned value, so that
 * tests can assert on it.
 */
#include "tool_fixture.h"

#include "loader_fixture.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vestrel::test {

ToolRun run_vestrel(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{VESTREL_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// Each noise byte picks what comes next: below 200 a word, 200 to 229 a run of 8 to 37 zeros (214
// % 64 = 22), otherwise two raw noise bytes. Every branch adds at least one byte, so the loop
// ends; n = 0 never enters it, which also keeps `% n` from dividing by zero.
std::vector<std::uint8_t> kernel_like(std::size_t n, std::uint32_t seed)
{
    static const char* const words[] = {"kernel", "mips", "irq", "0x80060000", "init", "driver", "\n",
                                        "cache", "pci", "eth0", "ar71xx", "gpio", "  ", "uart"};
    const std::vector<std::uint8_t> noise = random_bytes(n, seed);
    std::vector<std::uint8_t> out;
    out.reserve(n + 16);
    std::size_t i = 0;
    while (out.size() < n) {
        const std::uint8_t r = noise[i++ % n];
        if (r < 200) {
            const char* w = words[r % std::size(words)];
            out.insert(out.end(), w, w + std::strlen(w));
        } else if (r < 230) {
            out.insert(out.end(), r % 64, 0);
        } else {
            out.push_back(noise[(i * 7) % n]);
            out.push_back(noise[(i * 13) % n]);
        }
    }
    // The last word or run may overshoot n; this trims it to the exact size.
    out.resize(n);
    return out;
}

AloneDecode liblzma_decode(const std::vector<std::uint8_t>& payload)
{
    lzma_stream s = LZMA_STREAM_INIT;
    // UINT64_MAX lifts liblzma's memory limit, so a large dictionary size in the header isn't
    // refused on that ground.
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
        throw std::runtime_error("lzma_alone_decoder failed");
    AloneDecode d;
    // A single lzma_code call has to do all the work, so output beyond 64 MiB would leave
    // stream_end false.
    d.output.resize(64u << 20);
    s.next_in = payload.data();
    s.avail_in = payload.size();
    s.next_out = d.output.data();
    s.avail_out = d.output.size();
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    d.stream_end = ret == LZMA_STREAM_END;
    d.consumed = s.total_in;
    d.output.resize(s.total_out);
    lzma_end(&s);
    return d;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_listing(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vestrel::test
