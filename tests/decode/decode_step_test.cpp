// The decode step of the cross-built loader, called by symbol in the board:
// every rule that decides between success and failure, the output limit, the
// workspace, and what the step reads and writes. Streams come from our own
// writer (one per rule), from the LZMA SDK's encoder and from liblzma.
#include "decode_board.h"
#include "reference_codecs.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace vestrel::test {
namespace {

namespace mm = memory_map;
using Bytes = std::vector<std::uint8_t>;

// The output window as it must stand: what was produced, then untouched fill.
Bytes window_after(const Bytes& produced, std::size_t window)
{
    Bytes w(window, output_fill);
    std::copy(produced.begin(), produced.end(), w.begin());
    return w;
}

Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// What the step may read and write, from the board's record of the call:
// every static word it needs read exactly once, the workspace field written
// once and never read, nothing else of the static area touched; input reads
// inside [cursor, image end); nothing of the image written; stores only to
// the field, the workspace, the output and its own stack below sp.
void expect_access_rules(const DecodeBoard& db, const DecodeCall& call, board::Board& b)
{
    const auto& img = db.image();
    const StaticWords at = static_word_addresses(img);
    const std::uint32_t end = db.input_end();
    std::map<std::uint32_t, int> word_reads;
    int field_writes = 0;
    for (const auto& a : b.accesses()) {
        if (a.addr >= end && a.addr < end + 32) {
            ASSERT_EQ(a.size, 4u) << std::hex << a.addr;
            if (a.write) {
                EXPECT_EQ(a.addr, at.workspace) << "store into the static area";
                ++field_writes;
            } else {
                ++word_reads[a.addr];
            }
        } else if (a.addr >= mm::link_base && a.addr < end) {
            EXPECT_FALSE(a.write) << "store into the image at " << std::hex << a.addr;
            if (a.addr >= img.symbol("payload_start")) {
                EXPECT_GE(a.addr, db.input_begin()) << "read before the input at " << std::hex << a.addr;
            }
        } else if (a.write && a.addr >= end + 32 && a.addr < db.layout().stack_top) {
            EXPECT_LT(a.addr, db.layout().stack_top - 16) << "store into the 16 bytes below stack_top";
        }
    }
    const std::map<std::uint32_t, int> expected_reads{{at.payload_remaining, 1}, {at.payload_cursor, 1},
                                                      {at.lc, 1}, {at.lp, 1}, {at.pb, 1}, {at.kernel_size, 1}};
    EXPECT_EQ(word_reads, expected_reads);
    EXPECT_EQ(field_writes, 1);
    const StaticWords words = read_static_words(b, img);
    EXPECT_EQ(words.workspace, db.layout().stack_top);
    // The boot routine's words stay as it left them.
    EXPECT_EQ(words.payload_cursor, db.input_begin());
    EXPECT_EQ(words.payload_remaining, call.data.size());
    EXPECT_EQ(words.kernel_size, call.kernel_size);
}

void record_everything_but_the_output(DecodeBoard& db, unsigned lc_plus_lp)
{
    db.board().record_accesses({{mm::link_base, db.workspace_end(lc_plus_lp) + 4}});
}

// --- Symbol rules, one writer-made stream each -------------------------------

struct RuleCase {
    const char* name;
    std::function<void(StreamWriter&)> symbols;
    bool ok;
    // Output limit; 0 means as many bytes as the symbols produce, plus 8 when
    // the stream ends in a marker.
    std::uint32_t kernel_size = 0;
};

const Bytes abc{'a', 'b', 'c'};

const RuleCase rule_cases[] = {
    {"EndMarkerFirst", [](StreamWriter& w) { w.end_marker(); }, true, 64},
    {"EndMarkerAfterBytes", [](StreamWriter& w) { w.literals(abc).end_marker(7); }, true},
    {"SymbolPastTheLimitNeverDecoded", [](StreamWriter& w) { w.literals(abc).match(9, 2); }, true, 3},
    {"MatchReachingTheFirstByte", [](StreamWriter& w) { w.literals(abc).match(3, 5).end_marker(); }, true},
    {"MatchBeforeTheFirstByte", [](StreamWriter& w) { w.literals(abc).match(4, 2).end_marker(); }, false},
    {"FarMatchBeforeTheFirstByte", [](StreamWriter& w) { w.literals(abc).match(70000, 2).end_marker(); }, false},
    {"OverlappingMatchRepeatsItsOwnBytes", [](StreamWriter& w) { w.literal('x').match(1, 273).end_marker(); }, true},
    {"ShortRepFirst", [](StreamWriter& w) { w.short_rep().end_marker(); }, false},
    {"ShortRepAfterALiteral", [](StreamWriter& w) { w.literal('q').short_rep().end_marker(); }, true},
    {"RepFirst", [](StreamWriter& w) { w.rep(0, 3).end_marker(); }, false},
    {"Rep3First", [](StreamWriter& w) { w.rep(3, 2).end_marker(); }, false},
    {"Rep3AfterThreeLiteralsIsDistanceOne", [](StreamWriter& w) { w.literals(abc).rep(3, 2).end_marker(); }, true},
    {"RepeatedDistancesInTurn",
     [](StreamWriter& w) {
         w.literals({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})
             .match(10, 2).match(5, 3).match(7, 2).match(2, 4) // reps 2, 7, 5, 10
             .rep(3, 2).rep(2, 3).rep(1, 2).rep(0, 5).short_rep()
             .literal('z').end_marker();
     },
     true},
    {"LongLengthsAndMatchedLiterals",
     [](StreamWriter& w) {
         w.literals(random_bytes(300, 5)).match(300, 273).match(123, 18).literal(0xFF).rep(0, 11)
             .literal(0).match(600, 100).end_marker();
     },
     true},
};

class SymbolRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SymbolRuleTest, DecidesAndProducesAsTheFormatSays)
{
    const RuleCase& c = GetParam();
    for (auto [lc, lp, pb] : {std::array{3u, 0u, 2u}, std::array{0u, 4u, 4u}, std::array{8u, 0u, 1u}}) {
        SCOPED_TRACE(testing::Message() << "lc " << lc << " lp " << lp << " pb " << pb);
        StreamWriter w(lc, lp, pb);
        c.symbols(w);
        DecodeCall call{w.finish(), lc, lp, pb};
        call.kernel_size = c.kernel_size ? c.kernel_size : static_cast<std::uint32_t>(w.output().size() + 8);
        DecodeBoard db;
        const auto r = db.decode(call);
        ASSERT_TRUE(r.returned) << board::stop_reason_name(r.run.reason) << " " << r.run.detail;
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok)
            continue;
        const Bytes produced = prefix(w.output(), std::min<std::size_t>(w.output().size(), call.kernel_size));
        EXPECT_EQ(r.output, window_after(produced, call.output_window ? call.output_window : call.kernel_size + 16));
        // A third opinion on the writer's bytes.
        if (c.kernel_size == 0 && lc + lp <= 4) { // liblzma's own limit
            EXPECT_EQ(xz_raw_decode(call.data, {lc, lp, pb}, call.kernel_size), produced);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, SymbolRuleTest, ::testing::ValuesIn(rule_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Output limit ------------------------------------------------------------

TEST(DecodeStepTest, OutputLimitCutsAMatchAndLeavesTheNextByte)
{
    // 10 literals, then a 20-byte match: a limit inside the match cuts it.
    StreamWriter w(3, 0, 2);
    w.literals({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}).match(10, 20);
    const Bytes stream = w.finish();
    struct Case {
        std::uint32_t kernel_size;
        bool ok;
    };
    // Without an end marker, a limit past the content runs out of input.
    for (const Case c : {Case{1, true}, {10, true}, {11, true}, {17, true}, {29, true}, {30, true}, {31, false}}) {
        SCOPED_TRACE(c.kernel_size);
        DecodeBoard db;
        const auto r = db.decode({stream, 3, 0, 2, c.kernel_size});
        ASSERT_TRUE(r.returned);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.output, window_after(prefix(w.output(), c.kernel_size), c.kernel_size + 16));
        }
    }
}

TEST(DecodeStepTest, RealisticStreamsAgainstSmallerAndLargerLimits)
{
    const Bytes data = text_like(40000, 11);
    const LzmaSettings params{1, 2, 2, 1u << 16};
    const Bytes with_marker = sdk_encode(data, params, true);
    const Bytes from_xz = xz_encode(data, params);
    for (const Bytes* s : {&with_marker, &from_xz}) {
        // Smaller: exactly the limit. All ones: the stream's end marker ends it.
        for (std::uint32_t limit : {12345u, 39999u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(limit);
            DecodeBoard db;
            DecodeCall call{*s, 1, 2, 2, limit};
            call.output_window = static_cast<std::uint32_t>(data.size() + 64);
            const auto r = db.decode(call);
            ASSERT_TRUE(r.returned);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.output, window_after(prefix(data, std::min<std::size_t>(limit, data.size())),
                                             call.output_window));
        }
    }
}

// --- Input length ------------------------------------------------------------

TEST(DecodeStepTest, TooFewStartBytesFailBeforeWritingAnything)
{
    const Bytes stream = sdk_encode(text_like(1000, 3), lzma_defaults, false);
    for (std::size_t n : {0, 1, 4}) {
        SCOPED_TRACE(n);
        DecodeBoard db;
        const auto r = db.decode({prefix(stream, n), 3, 0, 2, 1000});
        ASSERT_TRUE(r.returned);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.output, Bytes(1016, output_fill));
    }
}

TEST(DecodeStepTest, ZeroLimitReadsOnlyTheStartBytes)
{
    const Bytes stream = sdk_encode(text_like(1000, 3), lzma_defaults, false);
    for (std::size_t n : {5, 100}) {
        SCOPED_TRACE(n);
        DecodeBoard db;
        const DecodeCall call{prefix(stream, n), 3, 0, 2, 0};
        db.place(call);
        db.board().record_accesses({{db.input_begin(), db.input_end()}});
        const auto r = db.run();
        ASSERT_TRUE(r.returned);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.output, Bytes(16, output_fill));
        std::set<std::uint32_t> read;
        for (const auto& a : db.board().accesses())
            read.insert(a.addr);
        EXPECT_EQ(read, (std::set<std::uint32_t>{db.input_begin(), db.input_begin() + 1, db.input_begin() + 2,
                                                  db.input_begin() + 3, db.input_begin() + 4}));
    }
}

// Cut anywhere near the end, a stream fails, and no cut makes the step read
// at or past the input's end. The writer's streams end with and without a
// pending normalisation, so the last byte is needed by the final check in one
// and by the last symbol in the other.
TEST(DecodeStepTest, StreamCutNearItsEndFails)
{
    struct Stream {
        const char* name;
        Bytes data;
        Bytes expected;
        std::uint32_t kernel_size;
    };
    std::vector<Stream> streams;
    const Bytes text = text_like(20000, 21);
    streams.push_back({"sdk", sdk_encode(text, lzma_defaults, false), text, 20000});
    streams.push_back({"xz", xz_encode(text, lzma_defaults), text, 20008});
    for (bool want_pending : {true, false}) {
        StreamWriter w(3, 0, 2);
        w.literals(random_bytes(40, 3));
        for (std::uint8_t b = 0; w.ends_with_normalisation() != want_pending; ++b)
            w.literal(b);
        const auto n = static_cast<std::uint32_t>(w.output().size());
        Bytes out = w.output();
        streams.push_back({want_pending ? "final-normalisation" : "no-final-normalisation", w.finish(), out, n});
    }
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        for (std::size_t cut = 0; cut <= 12; ++cut) {
            SCOPED_TRACE(cut);
            DecodeBoard db;
            const DecodeCall call{prefix(s.data, s.data.size() - cut), 3, 0, 2, s.kernel_size};
            db.place(call);
            db.board().record_accesses({{db.input_end(), db.input_end() + 32}});
            const auto r = db.run();
            ASSERT_TRUE(r.returned);
            EXPECT_EQ(r.ok, cut == 0);
            if (cut == 0) {
                EXPECT_EQ(prefix(r.output, s.expected.size()), s.expected);
            }
            for (const auto& a : db.board().accesses())
                EXPECT_EQ(a.size, 4u) << "input byte read at " << std::hex << a.addr;
        }
    }
}

TEST(DecodeStepTest, BytesAfterTheStreamAreNeitherReadNorUsed)
{
    const Bytes text = text_like(30000, 4);
    // The second stream's end marker is read only with a limit past the content.
    for (const auto& [stream, limit] : {std::pair{sdk_encode(text, lzma_defaults, false), 30000u},
                                        std::pair{xz_encode(text, lzma_defaults), 30008u}}) {
        Bytes padded = stream;
        const Bytes garbage = random_bytes(1000, 9);
        padded.insert(padded.end(), garbage.begin(), garbage.end());
        DecodeBoard db;
        const DecodeCall call{padded, 3, 0, 2, limit};
        db.place(call);
        db.board().record_accesses({{db.input_begin(), db.input_end()}});
        const auto r = db.run();
        ASSERT_TRUE(r.returned);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.output, window_after(text, limit + 16));
        std::uint32_t highest = 0;
        for (const auto& a : db.board().accesses())
            highest = std::max(highest, a.addr);
        EXPECT_EQ(highest, db.input_begin() + stream.size() - 1) << "reads up to the stream's last byte only";
    }
}

// --- What the loader accepts and the SDK alone refuses ---------------------

TEST(DecodeStepTest, AnyFirstByteIsAccepted)
{
    const Bytes text = text_like(5000, 8);
    Bytes stream = sdk_encode(text, lzma_defaults, false);
    for (std::uint8_t first : {0x00, 0x5A, 0xFF}) {
        SCOPED_TRACE(int{first});
        stream[0] = first;
        DecodeBoard db;
        const auto r = db.decode({stream, 3, 0, 2, 5000});
        ASSERT_TRUE(r.returned);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.output, window_after(text, 5016));
        EXPECT_EQ(sdk_one_call_decode(stream, lzma_defaults, 5000).ok, first == 0) << "the SDK alone";
    }
}

TEST(DecodeStepTest, EndMarkerSucceedsWhateverTheCodeHolds)
{
    for (std::uint32_t code : {0u, 1u, 0x12345u, 0xFFFFFFu}) {
        SCOPED_TRACE(code);
        StreamWriter w(3, 0, 2);
        w.literals(random_bytes(200, 2)).match(50, 30).end_marker();
        const Bytes stream = w.finish(code);
        DecodeBoard db;
        const auto r = db.decode({stream, 3, 0, 2, 300});
        ASSERT_TRUE(r.returned);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.output, window_after(w.output(), 316));
        const auto sdk = sdk_one_call_decode(stream, lzma_defaults, 300);
        EXPECT_EQ(sdk.ok, code == 0) << "the SDK alone";
        EXPECT_EQ(sdk.output, w.output());
    }
}

// Matches back to the output's first byte from beyond 4 KiB (the SDK's least
// dictionary), 4 MiB and 8 MiB: whatever the header's dictionary field says.
TEST(DecodeStepTest, MatchesReachTheFirstByteWhateverTheDictionarySize)
{
    StreamWriter w(3, 0, 2);
    w.literals(random_bytes(64, 12)).match(64, 273);
    for (std::uint32_t reach : {5000u, (4u << 20) + 100, (8u << 20) + 100}) {
        while (w.output().size() + 273 < reach)
            w.rep(0, 273);
        w.literals(random_bytes(3, reach));
        w.match(static_cast<std::uint32_t>(w.output().size()), 40).match(64, 2); // back to the first byte, and on
    }
    w.end_marker();
    const Bytes stream = w.finish();
    const auto size = static_cast<std::uint32_t>(w.output().size());
    for (std::uint32_t dict : {0u, 4u << 20, 8u << 20}) {
        SCOPED_TRACE(dict);
        DecodeBoard db;
        DecodeCall call{stream, 3, 0, 2, size};
        call.dict_size = dict;
        const auto r = db.decode(call);
        ASSERT_TRUE(r.returned);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.output == window_after(w.output(), size + 16)) << "output differs";
        EXPECT_FALSE(sdk_one_call_decode(stream, {3, 0, 2, dict}, size).ok) << "the SDK alone";
    }
}

// --- Workspace -----------------------------------------------------------------

TEST(DecodeStepTest, FillsExactlyTheWorkspaceBeforeReadingInput)
{
    struct Case {
        unsigned lc, lp, pb;
        std::uint32_t counters;
    };
    const Case cases[] = {{0, 0, 0, 2614},    {0, 0, 4, 2614},     {1, 2, 2, 7990},       {3, 0, 0, 7990},
                          {0, 3, 4, 7990},    {2, 2, 1, 14134},    {4, 4, 2, 198454},     {8, 4, 4, 3147574},
                          {8, 4, 0, 3147574}};
    const Bytes start = prefix(sdk_encode(text_like(100, 1), lzma_defaults, false), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp << " pb " << c.pb);
        DecodeBoard db;
        // A limit of 0: the start bytes are read, no counter is used.
        const auto r = db.decode({start, c.lc, c.lp, c.pb, 0});
        ASSERT_TRUE(r.returned);
        EXPECT_TRUE(r.ok);
        const Bytes ws = db.board().read(db.layout().stack_top, 4 * (c.counters + 1));
        std::uint32_t half = 0;
        for (std::uint32_t i = 0; i < c.counters; ++i)
            half += ws[4 * i] == 0 && ws[4 * i + 1] == 0 && ws[4 * i + 2] == 4 && ws[4 * i + 3] == 0;
        EXPECT_EQ(half, c.counters);
        EXPECT_EQ(db.board().read32(db.layout().stack_top + 4 * c.counters), workspace_fill);
    }
}

TEST(DecodeStepTest, RecordsTheWorkspaceFirstThenFillsItOnceThenReads)
{
    const Bytes text = text_like(3000, 6);
    const Bytes stream = sdk_encode(text, {1, 2, 2, 1u << 16}, false);
    DecodeBoard db;
    const DecodeCall call{stream, 1, 2, 2, 3000};
    db.place(call);
    record_everything_but_the_output(db, 3);
    const auto r = db.run();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(prefix(r.output, 3000), text);
    expect_access_rules(db, call, db.board());

    const std::uint32_t top = db.layout().stack_top, ws_end = db.workspace_end(3);
    const std::uint32_t stack_low = db.input_end() + 32;
    const auto& acc = db.board().accesses();
    std::size_t i = 0;
    while (i < acc.size() && !(acc[i].write && !(acc[i].addr >= stack_low && acc[i].addr < top)))
        ++i;
    ASSERT_LT(i, acc.size());
    EXPECT_EQ(acc[i].addr, static_word_addresses(db.image()).workspace) << "first store outside the stack";
    // Then every counter once, in ascending order, before the first input byte.
    std::uint32_t next = top;
    for (++i; i < acc.size(); ++i) {
        const auto& a = acc[i];
        if (a.addr >= db.input_begin() && a.addr < db.input_end())
            break;
        if (a.addr >= top && a.addr < ws_end) {
            ASSERT_TRUE(a.write) << "counter read before the fill is done";
            ASSERT_EQ(a.addr, next) << "fill out of order";
            next += 4;
        }
    }
    EXPECT_EQ(next, ws_end) << "the first input byte came before the fill was done";
    // From then on a counter is only updated: each store follows a load of
    // it. A second fill would store without loading.
    std::set<std::uint32_t> loaded;
    std::size_t updates = 0;
    for (; i < acc.size(); ++i) {
        const auto& a = acc[i];
        if (a.addr < top || a.addr >= ws_end)
            continue;
        if (!a.write) {
            loaded.insert(a.addr);
            continue;
        }
        ASSERT_EQ(loaded.erase(a.addr), 1u) << "counter stored again without an update at " << std::hex << a.addr;
        ++updates;
    }
    EXPECT_GT(updates, 1000u);
}

// --- The whole picture on a large stream ---------------------------------------

TEST(DecodeStepTest, LargeStreamsMatchTheReferencesInsideTheirRegions)
{
    const Bytes data = text_like(600000, 31);
    struct Case {
        const char* name;
        Bytes stream;
        LzmaSettings params;
    };
    const Case cases[] = {
        {"sdk", sdk_encode(data, {1, 2, 2, 8u << 20}, false), {1, 2, 2, 8u << 20}},
        {"xz", xz_encode(data, {0, 0, 0, 1u << 18}), {0, 0, 0, 1u << 18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LzmaSettings& p = c.params;
        const auto size = static_cast<std::uint32_t>(data.size());
        DecodeBoard db;
        const DecodeCall call{c.stream, p.lc, p.lp, p.pb, size};
        db.place(call);
        const std::uint32_t top = db.layout().stack_top;
        db.board().watch_memory({{mm::link_base, db.input_end() + 32},
                                 {db.input_end() + 32, top - 16},
                                 {top, db.workspace_end(p.lc + p.lp)},
                                 {mm::kernel_load_addr, mm::kernel_load_addr + size}});
        db.board().record_accesses({{mm::link_base, top}});
        const auto r = db.run();
        ASSERT_TRUE(r.returned);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(prefix(r.output, size) == data);
        EXPECT_EQ(r.output[size], output_fill);
        EXPECT_TRUE(db.board().violations().empty()) << db.board().violations().size() << " accesses outside";
        expect_access_rules(db, call, db.board());
        std::cout << "[ figures  ] " << c.name << ": " << r.run.instructions << " instructions for " << size
                  << " bytes\n";
    }
}

// One byte damaged, anywhere in the stream and in each of its last bytes, with
// a limit at the content's end and one past it (so the end marker is read).
// Where the loader fails, liblzma must refuse too; where it succeeds, its
// output is liblzma's. liblzma refuses more in two places, where the SDK's
// decoder gives the bytes instead: it decodes ahead of the limit, so damage
// past the limit fails it, and it wants the code after an end marker to be 0.
TEST(DecodeStepTest, DamagedBytesFailOrDecodeLikeTheReferences)
{
    const Bytes text = text_like(8000, 17);
    const Bytes stream = xz_encode(text, lzma_defaults);
    const Bytes noise = random_bytes(32, 77);
    struct Case {
        std::size_t at;
        std::uint8_t flip;
        std::uint32_t limit;
    };
    std::vector<Case> cases;
    for (std::size_t k = 0; k < 24; ++k)
        cases.push_back({1 + (k * 2654435761u) % (stream.size() - 1), static_cast<std::uint8_t>(noise[k] | 1), 8000});
    for (std::uint32_t limit : {8000u, 8008u})
        for (std::size_t back = 1; back <= 12; ++back)
            for (std::uint8_t flip : {0x01, 0x80})
                cases.push_back({stream.size() - back, flip, limit});
    int failed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.at << " ^ " << int{c.flip} << ", limit " << c.limit);
        Bytes damaged = stream;
        damaged[c.at] ^= c.flip;
        DecodeBoard db;
        const auto r = db.decode({damaged, 3, 0, 2, c.limit});
        ASSERT_TRUE(r.returned);
        const auto ref = xz_raw_decode(damaged, lzma_defaults, c.limit);
        const auto sdk = sdk_one_call_decode(damaged, lzma_defaults, c.limit);
        if (!r.ok) {
            ++failed;
            EXPECT_FALSE(ref) << "liblzma decodes what the loader refused";
            EXPECT_FALSE(sdk.ok || sdk.end_marker) << "the SDK decodes what the loader refused";
        } else if (ref) {
            EXPECT_EQ(r.output, window_after(*ref, c.limit + 16));
        } else {
            EXPECT_TRUE(sdk.ok || sdk.end_marker) << "accepted a stream no reference decodes";
            EXPECT_EQ(r.output, window_after(sdk.output, c.limit + 16));
        }
    }
    EXPECT_GT(failed, 0) << "no damaged byte broke a rule";
}

} // namespace
} // namespace vestrel::test
