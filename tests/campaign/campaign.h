// The fault campaign: loader images around damaged payloads, booted on the
// board under the memory watch, each run sorted by how it ended. A run that
// leaves the memory map, takes an exception, stops anywhere but a halt loop
// or the kernel entry, or outlasts its instruction bound is an escape.
// Everything follows from the seed and the case index, so any case can be
// run again alone.
#pragma once

#include "board.h"
#include "image_link.h"
#include "lzma_codec.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vestrel::campaign {

enum class Outcome {
    entered_right,   // kernel entered; its bytes (as many as the header asks, up to the real kernel) are right
    entered_wrong,   // kernel entered with other bytes
    properties_halt, // properties refused
    decoding_halt,   // the decoder failed
    size_halt,       // the size field refused before decoding (same text as the decoding halt)
    print_fatal,     // lp_Print's fatal stop
    escape,          // see Escape
};
inline constexpr std::size_t outcome_count = 7;
const char* outcome_name(Outcome o);

enum class Escape { none, memory, exception, no_end, emulator_error, stray_halt };
const char* escape_name(Escape e);

enum class Family {
    tail_cut,     // every length near the end
    random_cut,   // anywhere from the shortest the link takes
    bit_flip,     // one bit, header or data
    byte_swap,    // one byte replaced by another value
    properties,   // the properties byte set to each value 0-255
    size_field,   // 0, 1, all ones, past the room, high half set, near the real size
    dictionary,   // any dictionary size
};
inline constexpr std::size_t family_count = 7;
const char* family_name(Family f);

// A payload the campaign damages: a kernel and its good .lzma stream.
struct Base {
    std::string name;
    std::vector<std::uint8_t> kernel;
    std::vector<std::uint8_t> payload;
    bool end_marker = false; // the stream ends in an end marker
};
// The bases for a seed: a few KB to 100 KB, several settings, one with an end marker.
std::vector<Base> make_bases(std::uint64_t seed);

struct Case {
    std::uint64_t index = 0;
    Family family{};
    std::size_t base = 0;
    std::vector<std::uint8_t> payload;
    std::string what; // the damage, readably
};

// What the header alone, and the damage, let one say in advance.
enum class Prediction { properties_halt, size_halt, entered_right, decoded };

// The image's layout for one payload length, from a real link.
struct Layout {
    std::vector<std::uint8_t> raw; // with the link's placeholder payload
    std::uint32_t payload_start = 0, image_end = 0, stack_top = 0;
    std::uint32_t workspace_word = 0; // the static word the decoder writes first
    board::MemRange boot_sequence{}, print_engine{}, print_refuse{};
};

// What a run may touch and how long it may take.
struct Limits {
    std::vector<board::MemRange> allowed;
    std::uint64_t instruction_bound = 0;
};

struct Result {
    Outcome outcome = Outcome::escape;
    Escape escape = Escape::none;
    bool transcript_ok = true; // the console shows exactly the outcome's text
    bool as_predicted = true;  // the outcome agrees with the prediction
    std::uint64_t instructions = 0;
    std::uint64_t bound = 0;
    std::string detail; // why it is an escape or a mismatch
    bool fault() const { return outcome == Outcome::escape || !transcript_ok || !as_predicted; }
};

class Campaign {
public:
    explicit Campaign(std::uint64_t seed, LoaderObjects objects = default_loader_objects());

    const std::vector<Base>& bases() const { return bases_; }
    Case make_case(std::uint64_t index) const;
    // The raw image around a payload. Linking costs ~10 ms and depends only on
    // the payload's length (payload_start is fixed, the payload is the image's
    // tail before the zero padding to 8), so each length is linked once and
    // the payload's bytes are written over the placeholder's.
    std::vector<std::uint8_t> image(const std::vector<std::uint8_t>& payload, const Layout** layout = nullptr);
    Prediction predict(const Case& c, const Layout& layout) const;
    Limits limits(const Case& c, const Layout& layout) const;
    Result run(const Case& c);
    Result run(const Case& c, const Limits& limits);

private:
    const Layout& layout_for(std::size_t payload_length);

    std::uint64_t seed_;
    LoaderObjects objects_;
    std::vector<Base> bases_;
    std::mutex mutex_;
    std::map<std::size_t, std::unique_ptr<Layout>> layouts_;
};

struct Summary {
    std::uint64_t images = 0;
    std::array<std::uint64_t, outcome_count> outcomes{};
    std::array<std::array<std::uint64_t, outcome_count>, family_count> by_family{};
    std::uint64_t escapes = 0, transcript_mismatches = 0, unexpected_outcomes = 0;
    std::array<std::uint64_t, 6> escape_kinds{}; // by Escape
    double highest_bound_use = 0; // instructions / bound, over runs that ended
    std::string highest_bound_case;
    std::uint64_t instructions = 0;
    std::vector<std::string> faults; // the first few, with their case index
    void add(const Case& c, const Result& r);
    std::uint64_t failures() const { return escapes + transcript_mismatches + unexpected_outcomes; }
    void print(std::FILE* out) const;
};

// Runs cases first .. first + images - 1 on `jobs` threads.
Summary run_campaign(Campaign& campaign, std::uint64_t first, std::uint64_t images, unsigned jobs);

} // namespace vestrel::campaign
