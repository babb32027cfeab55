// Decode step figures on a real kernel (or the toolchain mix), compressed as
// the image tool does (lc 1, lp 2, pb 2, 8 MiB dictionary): instructions per
// output byte on the board beside the bare SDK one-call decoder built with the
// same flags, the step's code size, and its host speed beside liblzma's.
//   build/bench/decode_bench [--runs N] [--kernel FILE | --toolchain-mix]
#include "bench_input.h"
#include "board_decode.h"
#include "host_shim.h"
#include "image_link.h"
#include "lzma_codec.h"
#include "lzma_header.h"

#include "board.h"
#include "decode_step.h"

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace vestrel;
using Bytes = std::vector<std::uint8_t>;
namespace mm = memory_map;

// Bytes of the kept input sections of the decode step and the SDK decoder.
std::uint64_t decode_code_size(const std::string& map)
{
    // The map is read as words and not as lines, because the linker puts the address and size on
    // the next line when a section name is long. Either way, name, address and size are three
    // words in a row.
    std::istringstream in(map);
    std::vector<std::string> tok;
    for (std::string t; in >> t;)
        tok.push_back(t);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i + 2 < tok.size(); ++i) {
        const std::string& name = tok[i];
        const bool ours = name == ".text.decode_step" || name.rfind(".text.LzmaDec_", 0) == 0 ||
                          name.rfind(".rodata.LzmaDec_", 0) == 0 || name.rfind(".rodata.decode_step", 0) == 0;
        // Two hexadecimal words must follow the name, so a mention of it elsewhere in the map adds
        // nothing. An entry `.text.decode_step 0x80001000 0x2f0` adds 0x2f0 = 752 bytes.
        if (ours && tok[i + 1].rfind("0x", 0) == 0 && tok[i + 2].rfind("0x", 0) == 0)
            total += std::stoull(tok[i + 2], nullptr, 16);
    }
    return total;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the middle two: {1, 2, 3, 4} gives 3. The vector
    // must not be empty.
    return v[v.size() / 2];
}

double seconds_of(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void host_decode_step(const Bytes& payload, std::size_t size)
{
    const LzmaProperties props = LzmaProperties::from_byte(payload[0]);
    // Sets the words that decode_step reads, as the boot routine does on the board. This is
    // repeated before every decode, so each run starts from the beginning of the stream.
    host::set_decode_words(payload.data() + lzma_header_size,
                           static_cast<std::uint32_t>(payload.size() - lzma_header_size), props.lc, props.lp, props.pb,
                           static_cast<std::uint32_t>(size));
    if (!decode_step())
        throw std::runtime_error("host decode step failed");
}

void host_liblzma(const Bytes& payload, Bytes& out)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    // This decoder parses the .lzma header itself and so gets the whole payload, where the decode
    // step starts behind the header. UINT64_MAX means no memory limit.
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
        throw std::runtime_error("lzma_alone_decoder");
    strm.next_in = payload.data();
    strm.avail_in = payload.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    lzma_ret ret;
    // Filling the output ends the loop even while the return code is still LZMA_OK, so success is
    // judged below by avail_out and not by ret.
    do
        ret = lzma_code(&strm, LZMA_FINISH);
    while (ret == LZMA_OK && strm.avail_out != 0);
    // Released before the check, so the decoder's memory is freed on the throwing path as well.
    lzma_end(&strm);
    if (strm.avail_out != 0)
        throw std::runtime_error("liblzma decode failed");
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    bench::InputChoice choice;
    if (!bench::parse_command_line("decode_bench", argc, argv, {bench::count_option("--runs", runs)}, choice,
                                   std::string("[--runs N] ") + bench::input_usage))
        return 2;
    try {
        const bench::Input in = bench::load_input(choice);
        const Bytes& input = in.bytes;
        const Bytes payload = lzma_compress(input, LzmaSettings{1, 2, 2, 8u << 20});
        std::printf("%s: %zu bytes, payload %zu bytes (lc 1, lp 2, pb 2, 8 MiB dictionary)\n", in.name.c_str(),
                    input.size(), payload.size());
        std::printf("target flags: %s\n", VESTREL_BENCH_TARGET_FLAGS);

        LoaderObjects objects = default_loader_objects();
        // This image serves only for the code size, as its map has no bare decoder in it. Both
        // board runs use the other image, so the two routines are measured in the same link.
        const LinkedImage plain = link_image(objects, payload);
        const LinkedImage with_bare = bench::link_with_bare_decoder(objects, payload);

        const auto step = bench::run_decoder_on_board(with_bare, "decode_step", payload, input);
        const auto bare = bench::run_decoder_on_board(with_bare, "bare_sdk_decode", payload, input);
        // The two report success differently: decode_step returns 1, the bare decoder 0.
        if (step.value != 1 || bare.value != 0)
            throw std::runtime_error("a decoder reported failure");
        const double n = static_cast<double>(input.size());
        std::printf("board (74Kf): decode step %llu instructions, %.3f per output byte\n",
                    static_cast<unsigned long long>(step.instructions), step.instructions / n);
        std::printf("board (74Kf): bare SDK LzmaDecode %llu instructions, %.3f per output byte\n",
                    static_cast<unsigned long long>(bare.instructions), bare.instructions / n);
        std::printf("board: decode step / bare SDK = %.5f (%+.3f%%)\n",
                    static_cast<double>(step.instructions) / bare.instructions,
                    100.0 * (static_cast<double>(step.instructions) / bare.instructions - 1));
        std::printf("code size: decode step with the SDK decoder %llu bytes\n",
                    static_cast<unsigned long long>(decode_code_size(plain.map)));

        // Host: alternate the two decoders so drift hits both alike.
        Bytes out(input.size());
        std::vector<double> ours, theirs;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(seconds_of([&] { host_decode_step(payload, input.size()); }));
            theirs.push_back(seconds_of([&] { host_liblzma(payload, out); }));
        }
        // Compared after the loop to keep the check out of the timings. Both decoders overwrite
        // the same buffers each time, so this sees the output of the last run.
        if (std::memcmp(kernel_destination, input.data(), input.size()) != 0 || out != input)
            throw std::runtime_error("host decoders produced other bytes than the input");
        const double a = median(ours), b = median(theirs);
        // Sixteen million bytes in 0.5 s print as 32.0 MB/s. The last figure is above 1 when the
        // decode step is the faster: 0.75 s for liblzma against 0.5 s gives 1.500.
        std::printf("host: decode step %.1f MB/s, liblzma %.1f MB/s (medians of %d); liblzma time / ours = %.3f\n",
                    n / a / 1e6, n / b / 1e6, runs, b / a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
