// libFuzzer target: the decode step built for the host with ASan and UBSan.
// An input is one byte of properties (taken mod 225), three bytes of output
// limit (little-endian, below 256 KiB) and the LZMA1 data. The workspace and
// the output are poisoned past their exact extent, so any access beyond them
// is caught; where liblzma's raw LZMA1 decoder also succeeds, both must have
// produced the same bytes.
#include "decode_step.h"
#include "fuzz_input.h"
#include "host_shim.h"

#include <lzma.h>
#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace vestrel;
constexpr std::uint8_t untouched = 0xA5;

// liblzma's bytes, or false when it refuses or runs out of input first.
bool liblzma_decode(const fuzz::FuzzInput& in, std::vector<std::uint8_t>& out)
{
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, 0))
        std::abort();
    opt.lc = in.lc;
    opt.lp = in.lp;
    opt.pb = in.pb;
    opt.dict_size = in.kernel_size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : in.kernel_size;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
        return false;
    out.assign(in.kernel_size, untouched);
    strm.next_in = in.data;
    strm.avail_in = in.size;
    strm.next_out = out.data();
    strm.avail_out = out.size();
    lzma_ret ret;
    do
        ret = lzma_code(&strm, LZMA_FINISH);
    while (ret == LZMA_OK && strm.avail_out != 0);
    const bool ok = ret == LZMA_STREAM_END || (strm.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_BUF_ERROR));
    lzma_end(&strm);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto in = fuzz::parse_fuzz_input(data, size);
    if (!in)
        return 0;
    const std::size_t counters = memory_map::workspace_counters(in->lc + in->lp);
    const std::size_t output_guard = 64u << 10;

    std::memset(kernel_destination, untouched, in->kernel_size);
    ASAN_POISON_MEMORY_REGION(stack_top + counters, (host::workspace_words - counters) * 4);
    ASAN_POISON_MEMORY_REGION(kernel_destination + in->kernel_size, output_guard);
    host::set_decode_words(in->data, static_cast<std::uint32_t>(in->size), in->lc, in->lp, in->pb, in->kernel_size);

    const bool ok = decode_step();

    ASAN_UNPOISON_MEMORY_REGION(stack_top + counters, (host::workspace_words - counters) * 4);
    ASAN_UNPOISON_MEMORY_REGION(kernel_destination + in->kernel_size, output_guard);
    if (payload_cursor != in->data || payload_remaining != in->size || kernel_size != in->kernel_size ||
        decoder_props.workspace != static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(stack_top))) {
        std::fprintf(stderr, "decode step changed the words it must only read\n");
        std::abort();
    }
    std::vector<std::uint8_t> reference;
    if (ok && in->kernel_size != 0 && in->lc + in->lp <= 4 && liblzma_decode(*in, reference) &&
        std::memcmp(reference.data(), kernel_destination, in->kernel_size) != 0) {
        std::fprintf(stderr, "decode step and liblzma disagree (lc %u lp %u pb %u, limit %u)\n", in->lc, in->lp,
                     in->pb, in->kernel_size);
        std::abort();
    }
    return 0;
}
