// The payload and the limits: what the encoder writes, read back by liblzma;
// which payloads the link accepts; and every limit's refusal.
#include "reference_codecs.h"
#include "run_vestrel.h"

#include "cli.h"
#include "compress.h"
#include "image_cache.h"
#include "image_layout.h"
#include "image_link.h"
#include "inputs.h"

#include <gtest/gtest.h>

namespace vestrel::test {
namespace {

namespace mm = memory_map;

// Runs f, expecting an InputError whose message holds every one of `parts`.
template <typename F>
void expect_refused(F&& f, std::initializer_list<std::string> parts)
{
    // Only cli::InputError counts as a refusal. Any other exception leaves this function and fails
    // the running test in googletest, so an unrelated error can't pass for a refused input.
    try {
        f();
        // Reached when f returns normally. The message reads parts.begin(), so callers must pass
        // at least one part; the tables that use an empty list for "accepted" branch before
        // calling here.
        ADD_FAILURE() << "accepted; expected a refusal mentioning " << *parts.begin();
    } catch (const cli::InputError& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        for (const auto& p : parts)
            EXPECT_NE(msg.find(p), std::string::npos) << "'" << p << "' not in: " << msg;
    }
}

struct KernelCase {
    const char* name;
    std::vector<std::uint8_t> kernel;
};

// The inputs span a single byte, compressible text, noise and one long run. The one-byte kernel is
// the one that presses on the lower bound lzma_min_payload.
std::vector<KernelCase> kernels()
{
    return {{"one byte", {0x42}},
            {"kernel-like", kernel_like(300'000, 1)},
            {"random", random_bytes(70'000, 2)},
            {"zeros", std::vector<std::uint8_t>(1u << 20, 0)}};
}

TEST(Payload, LiblzmaReadsItBackAsTheKernelWithNoEndMarker)
{
    for (const auto& [name, kernel] : kernels()) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> payload = lzma_compress(kernel, {});
        // The default settings as header bytes. The first is (pb * 5 + lp) * 9 + lc = (2 * 5 + 2)
        // * 9 + 1 = 109 = 0x6D, the other four are the 8 MiB dictionary, 0x00800000, in
        // little-endian order.
        const std::uint8_t header[] = {0x6D, 0x00, 0x00, 0x80, 0x00};
        ASSERT_GE(payload.size(), lzma_min_payload);
        EXPECT_TRUE(std::equal(header, header + 5, payload.begin()));
        // The size field is 64 bits, little-endian, from offset 5: 300,000 is 0x493E0 and is
        // stored as E0 93 04 and five zeros. Each byte is widened before its shift, since shifts
        // up to 56 don't fit an int.
        std::uint64_t size = 0;
        for (int i = 0; i < 8; ++i)
            size |= std::uint64_t{payload[5 + i]} << (8 * i);
        EXPECT_EQ(size, kernel.size());

        const AloneDecode d = liblzma_decode(payload);
        EXPECT_TRUE(d.stream_end);
        EXPECT_EQ(d.consumed, payload.size()) << "the stream must end with the payload's last byte";
        EXPECT_TRUE(d.output == kernel);
        // An end marker would be whole range-coded symbols after the last byte;
        // without one, every byte is needed.
        EXPECT_EQ(check_lzma_stream(payload).end, StreamEnd::complete);
        // Without its last byte the stream must not reach its end, which shows that the full count
        // in `consumed` included no spare byte.
        const std::vector<std::uint8_t> short_by_one(payload.begin(), payload.end() - 1);
        EXPECT_FALSE(liblzma_decode(short_by_one).stream_end);
    }
}

TEST(Payload, RecordsTheSettingsAndIsDeterministic)
{
    const std::vector<std::uint8_t> kernel = kernel_like(100'000, 3);
    // Each row pairs settings, in the order lc, lp, pb, dictionary size, with the five header
    // bytes they must give. The last row is the largest properties byte: (4 * 5 + 4) * 9 + 8 =
    // 224, one below the first value that check_payload refuses.
    const struct {
        LzmaSettings s;
        std::uint8_t props;
        std::uint8_t dict[4];
    } rows[] = {
        {{1, 2, 2, 8u << 20}, 0x6D, {0x00, 0x00, 0x80, 0x00}},
        {{0, 0, 0, 1u << 16}, 0x00, {0x00, 0x00, 0x01, 0x00}},
        {{3, 0, 2, 1u << 20}, 0x5D, {0x00, 0x00, 0x10, 0x00}},
        {{8, 4, 4, 3u << 20}, 224, {0x00, 0x00, 0x30, 0x00}},
    };
    for (const auto& r : rows) {
        // The cast makes the trace show a number; a uint8_t would print as a character.
        SCOPED_TRACE(int(r.props));
        const auto a = lzma_compress(kernel, r.s);
        EXPECT_EQ(a[0], r.props);
        EXPECT_TRUE(std::equal(r.dict, r.dict + 4, a.begin() + 1));
        // liblzma's LZMA1 stops at lc + lp = 4; the SDK's decoder reads them all.
        std::vector<std::uint8_t> decoded;
        EXPECT_EQ(check_lzma_stream(a, &decoded).end, StreamEnd::complete);
        EXPECT_TRUE(decoded == kernel);
        // This leaves out just the lc 8, lp 4 row, whose sum is 12; the check_lzma_stream round
        // trip above still covers it.
        if (r.s.lc + r.s.lp <= 4) {
            EXPECT_TRUE(liblzma_decode(a).output == kernel);
        }
        EXPECT_TRUE(lzma_compress(kernel, r.s) == a) << "same input, different payload";
    }
}

TEST(Payload, AcceptsAnotherEncodersStreamOnceItRecordsTheRealSize)
{
    const std::vector<std::uint8_t> kernel = kernel_like(50'000, 4);
    std::vector<std::uint8_t> foreign = xz_alone_encode(kernel, {1, 2, 2, 8u << 20});
    // As encoded, the stream carries the all-ones size that stands for "unknown" in .lzma and
    // relies on its end marker. It is refused until store_lzma_size puts the real size in the
    // header.
    expect_refused([&] { check_payload(foreign); }, {"no size", "all ones"});
    store_lzma_size(foreign, kernel.size());
    EXPECT_EQ(check_payload(foreign).size, kernel.size());
    // The marker is still in the stream after the size is patched, so this encoder's result
    // differs from our own `complete` and both must be accepted.
    EXPECT_EQ(check_lzma_stream(foreign).end, StreamEnd::complete_with_marker);
    // The loader ignores the dictionary size: matches reach back over the
    // whole kernel whatever the header says, zero included.
    std::vector<std::uint8_t> twice = random_bytes(100'000, 6);
    twice.insert(twice.end(), twice.begin(), twice.end());
    for (const std::uint32_t dict : {0u, 4096u}) {
        auto payload = lzma_compress(twice, {});
        // Only the header field changes, after encoding. Both values are far below the 100,000
        // bytes between the two equal halves, so a decoder that held matches to this field would
        // have to reject a match from one half to the other.
        store_le32(&payload[lzma_dict_offset], dict);
        std::vector<std::uint8_t> decoded;
        EXPECT_EQ(check_lzma_stream(payload, &decoded).end, StreamEnd::complete) << dict;
        EXPECT_TRUE(decoded == twice) << dict;
    }
    // Bytes after the stream are ignored by the decoder, so they are allowed.
    foreign.insert(foreign.end(), 3, 0);
    EXPECT_NO_THROW(check_payload(foreign));
}

TEST(Payload, RefusesPayloadsTheLoaderCannotBoot)
{
    const std::vector<std::uint8_t> kernel = kernel_like(40'000, 5);
    const std::vector<std::uint8_t> good = lzma_compress(kernel, {});
    // Rewrites only the header of a copy, so the stream still encodes 40,000 bytes and any
    // disagreement comes from the size field alone.
    auto with_size = [&](std::uint64_t size) {
        auto p = good;
        store_lzma_size(p, size);
        return p;
    };
    auto with_props = [&](std::uint8_t props) {
        auto p = good;
        p[0] = props;
        return p;
    };
    auto first_byte = good;
    // Offset 13 is the first byte of the range-coded stream, right behind the header.
    first_byte[lzma_header_size] = 0x5A;
    auto damaged = good;
    // XOR with a non-zero value changes every one of these 20 bytes. They lie past the header and
    // the first stream bytes, so the refusal has to come from decoding and not from a header
    // check.
    for (std::size_t i = 40; i < 60; ++i)
        damaged[i] ^= 0x5A;
    // Every row is `good` cut short or changed in one respect. In the high-bits row the shift
    // binds before the OR: 4,294,967,296 + 40,000 = 4,295,007,296, whose low 32 bits alone would
    // look like the right size.
    const struct {
        const char* name;
        std::vector<std::uint8_t> payload;
        // All of these parts must appear in the one message, so a row also pins which check speaks
        // when several could.
        std::initializer_list<std::string> message;
    } rows[] = {
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + lzma_header_size), {"13-byte header"}},
        {"one byte short of a stream start",
         std::vector<std::uint8_t>(good.begin(), good.begin() + lzma_min_payload - 1),
         {"17 bytes"}},
        {"properties 225", with_props(LzmaProperties::byte_limit), {"225"}},
        {"properties 255", with_props(255), {"255", "225 or more"}},
        {"size 0", with_size(0), {"size of 0"}},
        {"size all ones", with_size(~std::uint64_t{0}), {"all ones"}},
        {"size past the room", with_size(mm::kernel_room + 1), {"24,772,609 bytes", "24,772,608"}},
        {"size with high bits", with_size(kernel.size() | std::uint64_t{1} << 32), {"4,295,007,296 bytes"}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1), {"incomplete"}},
        {"half of it", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), {"incomplete"}},
        {"size smaller than the stream", with_size(kernel.size() - 1), {"39,999 bytes"}},
        {"size larger than the stream", with_size(kernel.size() + 1), {"40,001"}},
        {"damaged data", damaged, {"payload stream"}},
        // The loader would skip it; any other decoder refuses the stream.
        {"first stream byte not 0", first_byte, {"first byte is 0x5A", "decoders other than the loader's require 0"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expect_refused([&] { check_payload(r.payload); }, r.message);
    }
    // The untouched payload passes, so the refusals above come from the edits and not from the
    // shared base.
    EXPECT_EQ(check_payload(good).size, kernel.size());
}

TEST(Limits, Settings)
{
    // RAM starts at 0x80000000, so these end at 0x82000000 and 0x84000000. The same lc + lp = 12
    // is refused with the first and accepted with the second.
    const std::uint32_t ram32 = 32u << 20, ram64 = 64u << 20;
    const struct {
        LzmaSettings s;
        std::uint32_t ram;
        std::initializer_list<std::string> refusal; // empty: accepted
    } rows[] = {
        {{1, 2, 2, 8u << 20}, ram32, {}},
        {{0, 0, 0, 4096}, ram32, {}},
        {{8, 3, 4, 128u << 20}, ram32, {}},          // lc + lp = 11: 6,298,840 bytes fits below 0x82000000
        {{8, 4, 4, 8u << 20}, ram32, {"lc + lp = 12", "12,590,296 bytes", "0x82000000"}},
        {{8, 4, 4, 8u << 20}, ram64, {}},
        {{9, 0, 0, 8u << 20}, ram32, {"lc 9", "8"}},
        {{0, 5, 0, 8u << 20}, ram32, {"lp 5", "4"}},
        {{0, 0, 5, 8u << 20}, ram32, {"pb 5", "4"}},
        {{1, 2, 2, 4095}, ram32, {"4,095", "4,096"}},
        {{1, 2, 2, (128u << 20) + 1}, ram32, {"134,217,729", "134,217,728"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.s.properties());
        if (r.refusal.size() == 0)
            EXPECT_NO_THROW(check_settings(r.s, r.ram));
        else
            expect_refused([&] { check_settings(r.s, r.ram); }, r.refusal);
    }
}

TEST(Limits, KernelSize)
{
    expect_refused([] { check_kernel_size(0); }, {"empty kernel"});
    EXPECT_NO_THROW(check_kernel_size(1));
    // The room runs from the load address 0x80060000 to the link base 0x81800000: 0x17A0000 =
    // 24,772,608 bytes. A kernel that fills it exactly is accepted.
    EXPECT_NO_THROW(check_kernel_size(24'772'608));
    expect_refused([] { check_kernel_size(24'772'609); }, {"24,772,609 bytes", "24,772,608", "0x81800000"});
}

TEST(Limits, Layout)
{
    const std::uint32_t ram = 32u << 20, ram_end = mm::kseg0 + ram;
    // The payload starts 0x160C bytes past the link base in these layouts, standing in for the
    // loader code ahead of it.
    const std::uint32_t start = mm::link_base + 0x160C;
    // A 5 MB payload: image_end and stack_top well inside 32 MiB; then the
    // edges of each limit.
    const ImageLayout five_mb = predict_layout(start, 5'026'740);
    // 0x8180160C + 5,026,740 (0x4CB3B4) = 0x81CCC9C0, already a multiple of 8, so no padding is
    // added here. The static data and stack then take 0x2020 bytes up to stack_top.
    EXPECT_EQ(five_mb.image_end, 0x81CCC9C0u);
    EXPECT_EQ(five_mb.stack_top, 0x81CCE9E0u);
    EXPECT_NO_THROW(check_layout(five_mb, 3, ram));

    // 31,960 bytes. The workspace figures in these tests all fit 7,384 + (3,072 << (lc + lp)), so
    // each step in the sum nearly doubles a large workspace.
    const std::uint32_t ws3 = mm::workspace_bytes(3);
    const std::uint32_t gap = mm::static_size + mm::stack_size; // image_end to stack_top
    // Layouts are written by hand as payload start, image_end, stack_top, so that one limit can be
    // crossed at a time. The RAM row moves by 8 bytes to keep both addresses aligned. Some rows
    // also fix the order of checks: the image one word over the room has a misaligned stack_top
    // and no space for a workspace, yet the image size must be reported; a misaligned image_end
    // must be reported before the stack_top it misaligns.
    const struct {
        const char* name;
        ImageLayout l;
        unsigned lc_lp;
        std::initializer_list<std::string> refusal;
    } rows[] = {
        {"workspace ends at the end of RAM", {start, ram_end - ws3 - gap, ram_end - ws3}, 3, {}},
        {"workspace ends 8 bytes past RAM",
         {start, ram_end - ws3 - gap + 8, ram_end - ws3 + 8},
         3,
         {"lc + lp = 3", "31,960 bytes", "0x82000008", "0x82000000"}},
        {"lc + lp = 12 above the 5 MB image", five_mb, 12, {"12,590,296 bytes", "0x828D06B8"}},
        // The image limit passes at exactly the room; 32 MiB then has no room for the workspace.
        {"image of exactly the room",
         {start, mm::link_base + mm::kernel_room, mm::link_base + mm::kernel_room + gap},
         0,
         {"decoder workspace"}},
        {"image one word over the room",
         {start, mm::link_base + mm::kernel_room + 4, mm::link_base + mm::kernel_room + 4 + gap},
         0,
         {"image of 24,772,612 bytes", "24,772,608"}},
        {"image_end not a multiple of 4", {start, start + 0x102, start + 0x102 + gap}, 3, {"image_end 0x", "4"}},
        {"stack_top not a multiple of 8", {start, start + 0x104, start + 0x104 + gap + 4}, 3, {"stack_top 0x", "8"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.refusal.size() == 0)
            EXPECT_NO_THROW(check_layout(r.l, r.lc_lp, ram));
        else
            expect_refused([&] { check_layout(r.l, r.lc_lp, ram); }, r.refusal);
    }
    // With RAM past 0x82000000 the image may fill the whole room.
    EXPECT_NO_THROW(check_layout(predict_layout(start, mm::kernel_room - 0x160C), 0, 64u << 20));
}

TEST(Limits, PredictedLayoutPadsTheImageToEightBytes)
{
    const std::uint32_t start = mm::link_base + 0x160C;
    // Sixteen consecutive sizes meet each remainder modulo 8 twice. The first, 18 bytes, ends at
    // 0x8180161E and is padded to 0x81801620; the strict upper bound below rules out a needless
    // extra 8 bytes.
    for (std::uint32_t n = lzma_min_payload; n < lzma_min_payload + 16; ++n) {
        const ImageLayout l = predict_layout(start, n);
        EXPECT_EQ(l.image_end % 8, 0u);
        EXPECT_GE(l.image_end, start + n);
        EXPECT_LT(l.image_end, start + n + 8);
        EXPECT_EQ(l.stack_top, l.image_end + mm::static_size + mm::stack_size);
    }
}

} // namespace
} // namespace vestrel::test
