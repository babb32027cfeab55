/*
 * Turns a seed and a case index into a damaged payload, boots it inside a loader image on the
 * emulated board, and checks the ending against what the payload's header foretells. Control
 * passes from run_campaign's threads to make_case and then to run, which fetches a linked layout,
 * patches the payload in, boots under the limits and compares the outcome with predict. The
 * threads share one Campaign: its bases are only read after construction, and its layout cache is
 * guarded by a mutex. The results are added up after the threads have joined, in index order, so
 * the thread count does not alter the totals.
 */
#include "campaign.h"

#include "bench_input.h"
#include "boot_fixture.h"
#include "byte_order.h"
#include "loader_board.h"
#include "lzma_header.h"
#include "memory_map.h"
#include "transcripts.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

namespace vestrel::campaign {

namespace mm = memory_map;
using board::MemRange;
using board::StopReason;
using test::static_word_addresses;
namespace transcript = test::transcript;

namespace {

// Tail cuts remove 1 to 64 bytes.
constexpr std::size_t tail_cuts = 64;
// Caps only the stored descriptions; the counters in Summary go on past it.
constexpr std::size_t fault_lines = 20;

// The two halt texts are compared with the whole console output, and the fatal text only with its
// end, since lp_Print may stop after other text has gone out.
const std::string properties_text = transcript::banner + transcript::properties_halt;
const std::string decoding_text = transcript::banner + transcript::decoding_halt;
const std::string& fatal_text = transcript::print_fatal;

// The SplitMix64 step. The addition, the xor-shifts and the odd multipliers can each be undone, so
// different inputs give different outputs.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Takes the low four bytes of the eight-byte size, so 0x300000800 reads as 2048. The payload must
// hold the whole header, as the index is not checked.
std::uint32_t low_size(const std::vector<std::uint8_t>& payload)
{
    return load_le32(&payload[lzma_size_offset]);
}

// The workspace lies between the stack top and the end of RAM, and an exact fit is accepted.
// Callers test props against byte_limit first and rely on short-circuiting to keep a bad byte out
// of from_byte.
bool workspace_fits(unsigned props, std::uint32_t stack_top)
{
    const unsigned lc_plus_lp = LzmaProperties::from_byte(props).lc_plus_lp();
    return mm::workspace_bytes(lc_plus_lp) <= mm::ram_end - stack_top;
}

// A size of exactly kernel_room is accepted; one byte more is refused. The size_field family tries
// both.
bool size_refused(std::uint32_t size)
{
    return size == 0 || size > mm::kernel_room;
}

std::string hex(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The range is half-open. A missing symbol throws, because an empty range in its place would make
// genuine halts look like stray ones.
MemRange symbol_range(const LinkedImage& image, const std::string& name)
{
    const auto it = image.symbols.find(name);
    if (it == image.symbols.end())
        throw std::runtime_error("linked loader has no symbol " + name);
    return {it->second.value, it->second.value + it->second.size};
}

// Takes r at link addresses. A pc 0x40 bytes past the load address is also tested as link_base +
// 0x40, so one range serves both copies of the code.
bool inside(std::uint32_t pc, const MemRange& r)
{
    // The code runs at the link base; the same code at the load address
    // before the relocation.
    const std::uint32_t at_link = pc - mm::kernel_load_addr + mm::link_base;
    return (pc >= r.begin && pc < r.end) || (at_link >= r.begin && at_link < r.end);
}

} // namespace

// Summary::print turns array indexes back into enumerators to get these names, so the values must
// run from 0 without gaps. The same holds for the two functions below.
const char* outcome_name(Outcome o)
{
    switch (o) {
    case Outcome::entered_right: return "kernel entered, bytes right";
    case Outcome::entered_wrong: return "kernel entered, bytes wrong";
    case Outcome::properties_halt: return "properties halt";
    case Outcome::decoding_halt: return "decoding halt";
    case Outcome::size_halt: return "size halt";
    case Outcome::print_fatal: return "lp_Print fatal";
    case Outcome::escape: return "escape";
    }
    return "?";
}

const char* escape_name(Escape e)
{
    switch (e) {
    case Escape::none: return "none";
    case Escape::memory: return "memory outside the map";
    case Escape::exception: return "CPU exception";
    case Escape::no_end: return "no end within the bound";
    case Escape::emulator_error: return "emulator error";
    case Escape::stray_halt: return "halt loop elsewhere";
    }
    return "?";
}

const char* family_name(Family f)
{
    switch (f) {
    case Family::tail_cut: return "tail cut";
    case Family::random_cut: return "random cut";
    case Family::bit_flip: return "bit flip";
    case Family::byte_swap: return "byte swap";
    case Family::properties: return "properties";
    case Family::size_field: return "size field";
    case Family::dictionary: return "dictionary";
    }
    return "?";
}

// The order matters: a case stores its base as an index into this list, and make_case's weights
// are matched to it by position.
std::vector<Base> make_bases(std::uint64_t seed)
{
    // Mixing first keeps neighbouring seeds apart. With the plain seed, seed 1's second kernel
    // would draw on the same number as seed 2's first.
    const auto s = static_cast<std::uint32_t>(mix(seed));
    auto compressed = [](std::string name, std::vector<std::uint8_t> kernel, LzmaSettings settings) {
        Base b{std::move(name), std::move(kernel), {}, false};
        // The parameter has already been moved from, so the payload has to be made from b.kernel.
        b.payload = test::make_payload(b.kernel, settings);
        return b;
    };
    std::vector<Base> bases;
    bases.push_back(compressed("2 KB, lc 1 lp 2 pb 2", test::random_kernel(2048, s), {}));
    bases.push_back(compressed("6 KB, lc 0 lp 0 pb 0", test::random_kernel(6000, s + 1), {0, 0, 0, 1u << 16}));
    bases.push_back(compressed("12 KB, lc 3 lp 0 pb 2", test::random_kernel(12000, s + 2), {3, 0, 2, 1u << 20}));
    // No part of the seed goes into this kernel.
    bases.push_back(compressed("40 KB of MIPS code", bench::toolchain_mix(40000), {}));
    bases.push_back(compressed("100 KB, lc 1 lp 2 pb 2", test::random_kernel(100000, s + 3), {}));
    // xz's form ends in a marker and records no size; the loader needs the size.
    Base marked{"8 KB with an end marker", test::random_kernel(8000, s + 4), {}, true};
    marked.payload = test::make_payload_with_end_marker(marked.kernel);
    store_lzma_size(marked.payload, marked.kernel.size());
    bases.push_back(std::move(marked));
    return bases;
}

// Nothing changes bases_ after this, so threads may read it without the mutex.
Campaign::Campaign(std::uint64_t seed, LoaderObjects objects)
    : seed_(seed), objects_(std::move(objects)), bases_(make_bases(seed))
{
}

// Depends on the seed, the index and the bases alone, and takes no lock. Each draw advances the
// generator, so adding, removing or reordering draws changes which damage an index stands for. The
// standard leaves the distributions' algorithms open, so another standard library may also give
// other cases.
Case Campaign::make_case(std::uint64_t index) const
{
    // The index is mixed before the xor because a plain xor would confuse pairs: seed 1 with index
    // 2 and seed 2 with index 1 both give 3.
    std::mt19937_64 rng(mix(seed_ ^ mix(index)));
    // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap round to the full 64-bit range.
    auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    // Small bases most often: thousands of boots should take minutes.
    static constexpr unsigned weights[] = {3, 2, 2, 1, 1, 2};
    // The weights add up to 11, so the 2 KB base is drawn 3 times in 11 and the 40 KB and 100 KB
    // bases once each. A base added to make_bases needs a weight here too, or only the tail cuts
    // will reach it.
    static_assert(std::size(weights) == 6);
    std::discrete_distribution<std::size_t> pick_base(std::begin(weights), std::end(weights));

    Case c;
    c.index = index;
    // Families take turns: index 16 is family 16 % 7 = 2, a bit flip, with j = 2.
    c.family = static_cast<Family>(index % family_count);
    const std::uint64_t j = index / family_count; // the case's place within its family
    c.base = pick_base(rng);
    const std::size_t nb = bases_.size();
    auto damaged_position = [&](std::size_t size) {
        // A quarter in the header, the rest anywhere in the data.
        return below(4) == 0 ? below(lzma_header_size) : lzma_header_size + below(size - lzma_header_size);
    };

    switch (c.family) {
    case Family::tail_cut: {
        // Tail cuts are walked through, not drawn, and replace the base picked above. Index 700
        // has j = 100, which gives base 100 % 6 = 4 and a cut of 1 + 16 % 64 = 17 bytes. Six bases
        // times 64 cuts need 384 cases of this family, or 2688 consecutive indexes.
        c.base = j % nb;
        const std::size_t cut = 1 + j / nb % tail_cuts;
        c.payload = bases_[c.base].payload;
        c.payload.resize(c.payload.size() - cut);
        c.what = "last " + std::to_string(cut) + " bytes cut";
        break;
    }
    case Family::random_cut: {
        c.payload = bases_[c.base].payload;
        // The length runs from lzma_min_payload to one less than the full size, so at least one
        // byte is lost.
        const std::size_t length = lzma_min_payload + below(c.payload.size() - lzma_min_payload);
        c.payload.resize(length);
        c.what = "cut to " + std::to_string(length) + " bytes";
        break;
    }
    case Family::bit_flip: {
        c.payload = bases_[c.base].payload;
        const std::size_t at = damaged_position(c.payload.size());
        const unsigned bit = static_cast<unsigned>(below(8));
        c.payload[at] ^= static_cast<std::uint8_t>(1u << bit);
        c.what = "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
        break;
    }
    case Family::byte_swap: {
        c.payload = bases_[c.base].payload;
        const std::size_t at = damaged_position(c.payload.size());
        // Adding 1 to 255 modulo 256 cannot give the old value back. With an old byte of 240 and a
        // draw of 20, 261 wraps to 5.
        const auto value = static_cast<std::uint8_t>(c.payload[at] + 1 + below(255));
        // Built before the store because the text shows the old value.
        c.what = "byte " + std::to_string(at) + " " + hex(c.payload[at]) + " -> " + hex(value);
        c.payload[at] = value;
        break;
    }
    case Family::properties: {
        // A stride prime to 256 reaches every value in 256 cases.
        const auto p = static_cast<std::uint8_t>((j * 37 + seed_) % 256);
        // For one value in 256 the byte equals the base's own and the payload stays intact;
        // predict then expects a right boot.
        c.payload = bases_[c.base].payload;
        c.payload[0] = p;
        c.what = "properties " + std::to_string(p);
        break;
    }
    case Family::size_field: {
        c.payload = bases_[c.base].payload;
        const std::uint64_t real = bases_[c.base].kernel.size();
        // Adding 1 keeps the high half from being zero, while the low half is zero.
        const std::uint64_t high = (1 + below(0xFFFFFFFF)) << 32;
        // Taken in turn by j, though all the draws are made each time. Only the low half counts
        // for the loader: real | high still reads as the real size, high alone reads as 0 and is
        // refused, and all ones reads as 0xFFFFFFFF, past the room. The draw above the room stops
        // at 0xFFFFFFFF, so it does not spill into the high half.
        const std::uint64_t sizes[] = {
            0,
            1,
            ~std::uint64_t{0},
            mm::kernel_room,
            mm::kernel_room + 1ull,
            mm::kernel_room + 1ull + below(0xFFFFFFFFull - mm::kernel_room),
            real | high,
            high,
            1 + below(real - 1),
            real + 1 + below(4096),
            real + 1 + below(mm::kernel_room - real),
        };
        const std::uint64_t size = sizes[j % std::size(sizes)];
        store_lzma_size(c.payload, size);
        c.what = "size field " + hex(size);
        break;
    }
    case Family::dictionary: {
        c.payload = bases_[c.base].payload;
        const std::uint32_t dicts[] = {0, 1, 4096, 0xFFFFFFFF, static_cast<std::uint32_t>(rng())};
        const std::uint32_t dict = dicts[j % std::size(dicts)];
        // Properties, size and stream stay as they were, so predict expects a right boot for each
        // value.
        store_le32(&c.payload[lzma_dict_offset], dict);
        c.what = "dictionary size " + hex(dict);
        break;
    }
    }
    return c;
}

// The reference stays valid without the lock: entries are not removed, and each Layout sits behind
// its own pointer, so later insertions do not move it.
const Layout& Campaign::layout_for(std::size_t payload_length)
{
    {
        std::lock_guard lock(mutex_);
        if (auto it = layouts_.find(payload_length); it != layouts_.end())
            return *it->second;
    }
    // Linked outside the lock so that the threads link in parallel.
    const LinkedImage linked = link_image(objects_, std::vector<std::uint8_t>(payload_length, 0));
    auto layout = std::make_unique<Layout>();
    layout->raw = linked.raw;
    const ImageLayout placed = linked.layout();
    layout->payload_start = placed.payload_start;
    layout->image_end = placed.image_end;
    layout->stack_top = placed.stack_top;
    layout->workspace_word = static_word_addresses(linked).workspace;
    layout->boot_sequence = symbol_range(linked, "boot_sequence");
    layout->print_engine = symbol_range(linked, "lp_Print");
    layout->print_refuse = symbol_range(linked, "lp_print_refuse");
    // image() copies the payload to this offset without a check of its own, so a layout that would
    // let it write past the end is stopped here.
    if (layout->payload_start - mm::link_base + payload_length > layout->raw.size())
        throw std::runtime_error("payload does not fit the image it was linked into");
    // Another thread may have linked the same length meanwhile. try_emplace then keeps the first
    // entry and drops this one, so references already handed out stay good.
    std::lock_guard lock(mutex_);
    return *layouts_.try_emplace(payload_length, std::move(layout)).first->second;
}

// Patches a copy, leaving the cached image as it was for other threads. The optional layout
// pointer leads into the cache and lives as long as the campaign.
std::vector<std::uint8_t> Campaign::image(const std::vector<std::uint8_t>& payload, const Layout** layout)
{
    const Layout& l = layout_for(payload.size());
    std::vector<std::uint8_t> raw = l.raw;
    std::copy(payload.begin(), payload.end(), raw.begin() + (l.payload_start - mm::link_base));
    if (layout)
        *layout = &l;
    return raw;
}

// The tests follow the loader's order of refusal: a payload with bad properties and a size of 0
// counts as a properties halt.
Prediction Campaign::predict(const Case& c, const Layout& layout) const
{
    const unsigned props = c.payload[0];
    if (props >= LzmaProperties::byte_limit || !workspace_fits(props, layout.stack_top))
        return Prediction::properties_halt;
    const std::uint32_t size = low_size(c.payload);
    if (size_refused(size))
        return Prediction::size_halt;
    // The dictionary size and the size's high half are never read: with the
    // properties and the data as built, the kernel must come out right, all
    // of it or the prefix that a smaller size asks for. A larger size reads
    // past the stream unless it ends in a marker.
    const Base& base = bases_[c.base];
    // Compares everything but the dictionary and size fields. The length test comes first because
    // this form of std::equal takes the second range's length on trust.
    const bool same_stream = c.payload.size() == base.payload.size() && props == base.payload[0] &&
                             std::equal(c.payload.begin() + lzma_header_size, c.payload.end(),
                                        base.payload.begin() + lzma_header_size);
    // With the 2048-byte base, sizes 5 and 2048 must boot right, while 3000 falls through to
    // decoded. The base with the marker holds 8000 bytes and must still boot right when asked for
    // 9000.
    if (same_stream && (size <= base.kernel.size() || base.end_marker))
        return Prediction::entered_right;
    // Promises only that the decoder is reached; run() accepts a right kernel, a wrong one or a
    // decoding halt.
    return Prediction::decoded;
}

Limits Campaign::limits(const Case& c, const Layout& layout) const
{
    const unsigned props = c.payload[0];
    const std::uint32_t size = low_size(c.payload);
    const bool valid_props = props < LzmaProperties::byte_limit;
    const bool accepted = valid_props && workspace_fits(props, layout.stack_top);
    const std::uint32_t counters =
        valid_props ? mm::workspace_counters(LzmaProperties::from_byte(props).lc_plus_lp()) : 0;
    // The number of bytes the decoder may write at the load address, 0 when the header is refused.
    const std::uint32_t decoded = accepted && !size_refused(size) ? size : 0;
    const auto image_bytes = static_cast<std::uint32_t>(layout.raw.size());
    const std::uint32_t loaded_end = mm::kernel_load_addr + image_bytes;

    Limits l;
    // The kernel is written over the loaded image, so the first range covers the longer of the
    // two: for a 9000-byte image, 12000 bytes when the header asks for 12000, but 9000 when it
    // asks for 2000. The tests shorten allowed[0], so this range must stay first.
    l.allowed = {
        {mm::kernel_load_addr, std::max(loaded_end, mm::kernel_load_addr + decoded)},
        {mm::link_base, layout.stack_top - 16}, // image, static words, stack; never the 16 bytes below the top
    };
    // A refused workspace must not be touched; an accepted one only inside RAM.
    if (valid_props) {
        const std::uint64_t end = std::min<std::uint64_t>(layout.stack_top + 4ull * counters, mm::ram_end);
        l.allowed.push_back({layout.stack_top, static_cast<std::uint32_t>(end)});
    }
    // Start-up and the messages, the copy and its cache loop, the workspace
    // fill (7 instructions a counter), then at most 400 instructions per
    // kernel byte and 100 per payload byte (a damaged stream may spend many
    // bits on each byte it yields); about twice what runs have been seen to take.
    l.instruction_bound =
        200'000 + 16ull * image_bytes + 16ull * counters + 400ull * decoded + 100ull * c.payload.size();
    return l;
}

Result Campaign::run(const Case& c)
{
    return run(c, limits(c, layout_for(c.payload.size())));
}

// Limits come in separately so that a test can tighten them and provoke an escape. The watch is
// set before the boot; afterwards memory violations are judged first, then the stop reason, then
// the prediction.
Result Campaign::run(const Case& c, const Limits& limits)
{
    const Layout* layout = nullptr;
    const std::vector<std::uint8_t> raw = image(c.payload, &layout);
    const Base& base = bases_[c.base];

    board::Board board;
    // The part of the image before the payload. It is registered at both addresses because it runs
    // at the load address until the relocation and at the link base after it.
    const std::vector<std::uint8_t> code(raw.begin(), raw.begin() + (layout->payload_start - mm::link_base));
    board.trace_code(mm::link_base, code, true);
    board.trace_code(mm::kernel_load_addr, code, true);
    board.watch_memory(limits.allowed);
    const board::RunResult r = board.run_to_kernel_entry(raw, {}, limits.instruction_bound);

    Result run;
    run.instructions = r.instructions;
    run.bound = limits.instruction_bound;
    const std::string text = board.uart().text();
    const std::uint32_t size = low_size(c.payload);
    // Leaves transcript_ok and as_predicted true, and each caller returns at once, so an escape
    // adds just one to Summary::failures().
    auto escape = [&](Escape e, std::string detail) {
        run.outcome = Outcome::escape;
        run.escape = e;
        run.detail = std::string(escape_name(e)) + ": " + detail;
    };

    // Comes before the stop reason because a run that strayed may still reach the kernel or a halt
    // loop. Only the first violation is reported.
    if (!board.violations().empty()) {
        const board::Access& v = board.violations().front();
        escape(Escape::memory, std::string(v.write ? "store" : "load") + " of " + std::to_string(v.size) + " at " +
                                   hex(v.addr) + " from pc " + hex(v.pc));
        return run;
    }
    switch (r.reason) {
    case StopReason::stop_address: {
        // A smaller size asks for a prefix, so 500 compares 500 bytes. A larger one compares no
        // more than the real kernel: 3000 against a 2048-byte kernel compares 2048.
        const std::size_t n = std::min<std::size_t>(size, base.kernel.size());
        const auto bytes = board.read(mm::kernel_load_addr, n);
        run.outcome = std::equal(bytes.begin(), bytes.end(), base.kernel.begin()) ? Outcome::entered_right
                                                                                  : Outcome::entered_wrong;
        run.transcript_ok = text == transcript::booted;
        break;
    }
    case StopReason::halted:
        if (inside(r.pc, layout->print_refuse) || inside(r.pc, layout->print_engine)) {
            run.outcome = Outcome::print_fatal;
            // The length test must come first: for a shorter text the subtraction would wrap and
            // compare would throw.
            run.transcript_ok = text.size() >= fatal_text.size() &&
                                text.compare(text.size() - fatal_text.size(), fatal_text.size(), fatal_text) == 0;
        } else if (inside(r.pc, layout->boot_sequence)) {
            // The two halts differ in their text; the size halt and the
            // decoding halt only in the header's size field. A text that is
            // neither is a mismatch, filed by the header.
            const bool refused_props =
                text == properties_text ||
                (text != decoding_text && predict(c, *layout) == Prediction::properties_halt);
            // Refused properties win over the size, in the same order as in predict.
            run.outcome = refused_props       ? Outcome::properties_halt
                          : size_refused(size) ? Outcome::size_halt
                                               : Outcome::decoding_halt;
            run.transcript_ok = text == (refused_props ? properties_text : decoding_text);
            // The workspace word is written first thing by the decoder.
            if (run.outcome == Outcome::size_halt && board.read32(layout->workspace_word) != 0) {
                // Cleared here because the outcome itself may agree with the prediction; the code
                // below only ever clears this flag, so the mark survives.
                run.as_predicted = false;
                run.detail = "size halt after the decoder ran";
            }
        } else {
            escape(Escape::stray_halt, "at pc " + hex(r.pc));
            return run;
        }
        break;
    case StopReason::exception:
        escape(Escape::exception, r.detail + " at pc " + hex(r.pc));
        return run;
    case StopReason::budget:
        escape(Escape::no_end, "still running at pc " + hex(r.pc) + " after " + std::to_string(r.instructions));
        return run;
    default:
        escape(Escape::emulator_error, r.detail + " at pc " + hex(r.pc));
        return run;
    }

    if (!run.transcript_ok)
        run.detail = "console: \"" + text + "\"";
    const Prediction p = predict(c, *layout);
    // print_fatal appears in no pair, so such a stop is reported as unexpected whatever the
    // prediction.
    const bool agrees = (p == Prediction::properties_halt && run.outcome == Outcome::properties_halt) ||
                        (p == Prediction::size_halt && run.outcome == Outcome::size_halt) ||
                        (p == Prediction::entered_right && run.outcome == Outcome::entered_right) ||
                        (p == Prediction::decoded &&
                         (run.outcome == Outcome::entered_right || run.outcome == Outcome::entered_wrong ||
                          run.outcome == Outcome::decoding_halt));
    if (!agrees) {
        run.as_predicted = false;
        run.detail += std::string(run.detail.empty() ? "" : "; ") + "unexpected " + outcome_name(run.outcome);
    }
    return run;
}

// Takes no lock; run_campaign calls it from one thread after the joins. Index order makes the
// stored faults the lowest-numbered ones, and the strict comparison keeps the first of equal bound
// uses.
void Summary::add(const Case& c, const Result& r)
{
    ++images;
    const auto o = static_cast<std::size_t>(r.outcome);
    ++outcomes[o];
    ++by_family[static_cast<std::size_t>(c.family)][o];
    if (r.outcome == Outcome::escape) {
        ++escapes;
        ++escape_kinds[static_cast<std::size_t>(r.escape)];
    }
    transcript_mismatches += !r.transcript_ok;
    unexpected_outcomes += !r.as_predicted;
    instructions += r.instructions;
    // Escapes are left out because a run stopped by its budget would fill the figure by itself.
    // The test for 0 guards the division.
    if (r.outcome != Outcome::escape && r.bound != 0 &&
        static_cast<double>(r.instructions) / static_cast<double>(r.bound) > highest_bound_use) {
        highest_bound_use = static_cast<double>(r.instructions) / static_cast<double>(r.bound);
        highest_bound_case = "case " + std::to_string(c.index) + " (" + family_name(c.family) + ", base " +
                             std::to_string(c.base) + ", " + c.what + ", " + outcome_name(r.outcome) + ")";
    }
    if (r.fault() && faults.size() < fault_lines)
        faults.push_back("case " + std::to_string(c.index) + " (" + family_name(c.family) + ", base " +
                         std::to_string(c.base) + ", " + c.what + "): " + r.detail);
}

// by_family is indexed by family and then outcome, while the table has a row for each outcome, so
// the inner loop walks the first index.
void Summary::print(std::FILE* out) const
{
    std::fprintf(out, "%-28s", "outcome");
    for (std::size_t f = 0; f < family_count; ++f)
        std::fprintf(out, " %10s", family_name(static_cast<Family>(f)));
    std::fprintf(out, " %10s\n", "all");
    for (std::size_t o = 0; o < outcome_count; ++o) {
        std::fprintf(out, "%-28s", outcome_name(static_cast<Outcome>(o)));
        for (std::size_t f = 0; f < family_count; ++f)
            std::fprintf(out, " %10llu", static_cast<unsigned long long>(by_family[f][o]));
        std::fprintf(out, " %10llu\n", static_cast<unsigned long long>(outcomes[o]));
    }
    std::fprintf(out, "images tried           %llu\n", static_cast<unsigned long long>(images));
    std::fprintf(out, "escapes                %llu", static_cast<unsigned long long>(escapes));
    // Starts at 1 to skip Escape::none; that first entry also opens the bracket closed below.
    for (std::size_t e = 1; e < escape_kinds.size(); ++e)
        std::fprintf(out, "%s%s %llu", e == 1 ? " (" : ", ", escape_name(static_cast<Escape>(e)),
                     static_cast<unsigned long long>(escape_kinds[e]));
    std::fprintf(out, ")\n");
    std::fprintf(out, "transcript mismatches  %llu\n", static_cast<unsigned long long>(transcript_mismatches));
    std::fprintf(out, "unexpected outcomes    %llu\n", static_cast<unsigned long long>(unexpected_outcomes));
    std::fprintf(out, "instructions           %llu; the longest run used %.1f%% of its bound: %s\n",
                 static_cast<unsigned long long>(instructions), 100 * highest_bound_use, highest_bound_case.c_str());
    for (const std::string& f : faults)
        std::fprintf(out, "  %s\n", f.c_str());
}

// The threads take indexes from one counter, so a slow boot does not hold up the rest. Each index
// goes to one thread, which writes only its own slots in vectors that are not resized, so no lock
// is needed. All payloads stay in memory until the sums are done.
Summary run_campaign(Campaign& campaign, std::uint64_t first, std::uint64_t images, unsigned jobs)
{
    std::vector<Case> cases(images);
    std::vector<Result> runs(images);
    std::atomic<std::uint64_t> next{0};
    auto work = [&] {
        // Each thread stops on its first index past the end, so with 700 images and 3 threads the
        // counter finishes at 703.
        for (std::uint64_t i; (i = next++) < images;) {
            cases[i] = campaign.make_case(first + i);
            try {
                runs[i] = campaign.run(cases[i]);
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the whole process. Recorded
                // as an escape, it costs one case and still makes the campaign fail.
                runs[i].outcome = Outcome::escape;
                runs[i].escape = Escape::emulator_error;
                runs[i].detail = e.what();
            }
        }
    };
    std::vector<std::thread> threads;
    // A job count of 0 still gets one thread.
    for (unsigned t = 0; t < std::max(1u, jobs); ++t)
        threads.emplace_back(work);
    // The joins make the threads' writes visible here, so the results may be read only after them.
    for (auto& t : threads)
        t.join();
    Summary s;
    for (std::uint64_t i = 0; i < images; ++i)
        s.add(cases[i], runs[i]);
    return s;
}

} // namespace vestrel::campaign
