// An LZMA1 stream writer for tests: a range encoder with the LZMA probability
// model that emits exactly the symbols it is told to, valid or not, so each
// decoding rule gets a stream made for it. It keeps the bytes that a decoder
// following the format produces, as far as the symbols are valid.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vestrel::test {

class StreamWriter {
public:
    StreamWriter(unsigned lc, unsigned lp, unsigned pb);

    StreamWriter& literal(std::uint8_t byte);
    StreamWriter& literals(const std::vector<std::uint8_t>& bytes);
    // A new match; distance 1 is the last byte produced. Lengths 2..273.
    StreamWriter& match(std::uint32_t distance, unsigned length);
    // A repeated match at the index-th most recent distance (0..3).
    StreamWriter& rep(unsigned index, unsigned length);
    // One byte at the most recent distance.
    StreamWriter& short_rep();
    // The end-of-stream marker: a new match whose encoded distance is all ones.
    StreamWriter& end_marker(unsigned length = 2);

    // Flushes the range coder and returns the stream (no header). The
    // decoder's code ends as final_code (below 2^24) instead of 0: the same
    // symbols, another last few bytes.
    std::vector<std::uint8_t> finish(std::uint32_t final_code = 0);

    // What a decoder produces from the symbols so far. Symbols whose distance
    // reaches before the first byte produce nothing here.
    const std::vector<std::uint8_t>& output() const { return out_; }
    // Whether the last bit left the range below 2^24, so that a decoder must
    // read one more byte after the last symbol.
    bool ends_with_normalisation() const { return last_bit_normalised_; }

private:
    using Prob = std::uint16_t;
    struct LengthModel {
        Prob choice = 1024, choice2 = 1024;
        std::array<std::array<Prob, 8>, 16> low{}, mid{};
        std::array<Prob, 256> high{};
    };

    void bit(Prob& prob, unsigned b);
    void direct_bits(std::uint32_t value, unsigned count);
    void shift_low();
    void tree(Prob* probs, unsigned bits, std::uint32_t value);
    void reverse_tree(Prob* probs, unsigned bits, std::uint32_t value);
    void length(LengthModel& model, unsigned len);
    void distance(std::uint32_t dist0, unsigned len);
    void copy(std::uint32_t distance, unsigned length);
    unsigned pos_state() const { return static_cast<unsigned>(out_pos_) & ((1u << pb_) - 1); }

    unsigned lc_, lp_, pb_;
    std::uint64_t out_pos_ = 0; // symbols' output position, valid or not
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> stream_;

    // Range encoder.
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    std::uint64_t cache_size_ = 1;
    bool last_bit_normalised_ = false;

    // Model.
    unsigned state_ = 0;
    std::array<std::uint32_t, 4> reps_{1, 1, 1, 1};
    std::array<std::array<Prob, 16>, 12> is_match_{};
    std::array<Prob, 12> is_rep_{}, is_rep_g0_{}, is_rep_g1_{}, is_rep_g2_{};
    std::array<std::array<Prob, 16>, 12> is_rep0_long_{};
    std::array<std::array<Prob, 64>, 4> pos_slot_{};
    std::array<Prob, 115> pos_special_{}; // full distances below 128, slots 4..13
    std::array<Prob, 16> align_{};
    LengthModel match_len_, rep_len_;
    std::vector<Prob> literal_probs_;
};

} // namespace vestrel::test
