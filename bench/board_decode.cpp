/*
 * Runs a single decoder routine on a simulated board and returns its instruction count and result.
 * The image goes straight to its link address and the static words are filled from the payload's
 * header byte and the expected size, so the routine can be called without running the loader's
 * startup first.
 */
#include "board_decode.h"

#include "board.h"
#include "loader_board.h"
#include "lzma_header.h"
#include "memory_map.h"
#include "o32_call.h"

#include <stdexcept>

namespace vestrel::bench {

namespace mm = memory_map;

BoardRun run_decoder_on_board(const LinkedImage& image, const std::string& routine,
                              const std::vector<std::uint8_t>& payload, const std::vector<std::uint8_t>& expected,
                              board::CpuModel cpu)
{
    board::Board b({cpu, 64u << 20});
    b.write(mm::link_base, image.raw);
    const LzmaProperties props = LzmaProperties::from_byte(payload[0]);
    test::StaticWords words;
    words.payload_remaining = static_cast<std::uint32_t>(payload.size() - lzma_header_size);
    // Cursor and remaining count both skip the header; they describe one span and must change
    // together.
    words.payload_cursor = image.symbol("payload_start") + lzma_header_size;
    words.lc = props.lc;
    words.lp = props.lp;
    words.pb = props.pb;
    words.kernel_size = static_cast<std::uint32_t>(expected.size());
    test::write_static_words(b, image, words);
    // An o32 callee may store its four register arguments in the 16 bytes above its incoming stack
    // pointer, hence the room below stack_top.
    const auto r = test::o32_call(b, image.symbol(routine), {}, image.symbol("stack_top") - 16, 4'000'000'000ull);
    if (r.run.reason != board::StopReason::returned)
        throw std::runtime_error(routine + " did not return: " + r.run.detail);
    if (b.read(mm::kernel_load_addr, expected.size()) != expected)
        throw std::runtime_error(routine + " produced other bytes than the input");
    return {r.run.instructions, r.value};
}

LinkedImage link_with_bare_decoder(LoaderObjects objects, const std::vector<std::uint8_t>& payload)
{
    // -u makes the symbol a root of the link, so the routine stays in even if no loader code
    // refers to it.
    objects.extra_ld_args = {"-u", "bare_sdk_decode", VESTREL_BENCH_BARE_SDK_OBJECT};
    return link_image(objects, payload);
}

} // namespace vestrel::bench
