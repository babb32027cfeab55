// Writes the fuzzer's seed corpus into a folder: streams from our writer for
// each kind of symbol, and small streams from the SDK's encoder and liblzma.
#include "fuzz_input.h"
#include "inputs.h"
#include "reference_codecs.h"
#include "stream_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vestrel;
using Bytes = std::vector<std::uint8_t>;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int n = 0;
    // Files are numbered in call order: five per property set and the bad one at the end make 16,
    // seed-0 to seed-15.
    auto put = [&](unsigned lc, unsigned lp, unsigned pb, std::uint32_t limit, const Bytes& stream) {
        const Bytes seed = fuzz::make_fuzz_input(lc, lp, pb, limit, stream);
        std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    };

    // lc + lp is 3, 4 and 3 here; the target compares with liblzma only up to 4.
    for (auto [lc, lp, pb] : {std::array{3u, 0u, 2u}, std::array{0u, 4u, 4u}, std::array{1u, 2u, 2u}}) {
        test::StreamWriter w(lc, lp, pb);
        // The 20 literals put distance 20 exactly at the output's first byte. In all 337 bytes
        // come out, so the end marker, not the limit of 2000, ends the stream.
        w.literals(test::random_bytes(20, lc)).match(20, 30).match(7, 2).rep(1, 5).rep(2, 3).rep(3, 2).short_rep();
        w.literal(0x41).match(50, 273).end_marker();
        put(lc, lp, pb, 2000, w.finish());

        test::StreamWriter cut(lc, lp, pb);
        cut.literals(test::random_bytes(40, 9)).match(40, 100);
        put(lc, lp, pb, 140, cut.finish());
        // The same 140-byte stream, but limit 100 falls 60 bytes into the match, so the decoder
        // must stop inside it.
        put(lc, lp, pb, 100, cut.finish(0x1234));

        const Bytes text = test::text_like(3000 + 1000 * lc, 40 + lp);
        const LzmaSettings params{lc, lp, pb, 1u << 16};
        put(lc, lp, pb, static_cast<std::uint32_t>(text.size()), test::sdk_encode(text, params, false));
        put(lc, lp, pb, static_cast<std::uint32_t>(text.size() + 10), test::xz_encode(text, params));
    }
    test::StreamWriter bad(3, 0, 2);
    // Nothing has been produced yet, so this short rep has no byte to repeat: a seed for the
    // data-error path.
    put(3, 0, 2, 10, bad.short_rep().finish());
    std::printf("%d seeds in %s\n", n, dir.c_str());
    return 0;
}
