/*
 * Turns a chosen sequence of LZMA symbols into a range-coded stream. Each symbol method codes its
 * decision bits with probabilities picked by state_ and the output position, then moves state_,
 * reps_ and the expected output on as a decoder would. The bits narrow low_ and range_, and
 * shift_low passes settled bytes to stream_. finish comes last, because it flushes into that same
 * stream_.
 */
#include "stream_writer.h"

#include <algorithm>
#include <stdexcept>

namespace vestrel::test {

namespace {

constexpr std::uint32_t top = 1u << 24;
constexpr unsigned prob_bits = 11, move_bits = 5;
constexpr unsigned min_length = 2, max_length = 273;

// Goes down through nested arrays to the innermost one. 1024 is half of 2^11, an even chance,
// which is where an LZMA decoder starts too.
template <typename A>
void fill_half(A& a)
{
    if constexpr (requires { a[0][0]; })
        for (auto& row : a)
            fill_half(row);
    else
        std::fill(a.begin(), a.end(), 1024);
}

// The slot is twice the top bit's index plus the bit below it: 6 (binary 110) has top bit 2 and
// then a 1, so slot 5. Values below 4 are their own slot.
unsigned slot_of(std::uint32_t dist0)
{
    if (dist0 < 4)
        return dist0;
    unsigned top_bit = 31;
    while (!(dist0 >> top_bit))
        --top_bit;
    return 2 * top_bit + ((dist0 >> (top_bit - 1)) & 1);
}

} // namespace

StreamWriter::StreamWriter(unsigned lc, unsigned lp, unsigned pb)
    : lc_(lc), lp_(lp), pb_(pb), literal_probs_(0x300u << (lc + lp), 1024)
{
    if (lc > 8 || lp > 4 || pb > 4)
        throw std::invalid_argument("lc/lp/pb out of range");
    fill_half(is_match_);
    fill_half(is_rep_);
    fill_half(is_rep_g0_);
    fill_half(is_rep_g1_);
    fill_half(is_rep_g2_);
    fill_half(is_rep0_long_);
    fill_half(pos_slot_);
    fill_half(pos_special_);
    fill_half(align_);
    for (LengthModel* m : {&match_len_, &rep_len_}) {
        fill_half(m->low);
        fill_half(m->mid);
        fill_half(m->high);
    }
}

// Bit 32 of low_ is a carry into bytes not yet written. While the top byte is 0xFF and no carry
// has come, a later carry could still ripple through it, so it is just counted in cache_size_.
// With cache_ 0x12, cache_size_ 3 and a carry, the bytes written are 13 00 00.
void StreamWriter::shift_low()
{
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const auto carry = static_cast<std::uint8_t>(low_ >> 32);
        std::uint8_t pending = cache_;
        do {
            stream_.push_back(static_cast<std::uint8_t>(pending + carry));
            pending = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

// prob is the chance of a 0, in 2048ths, and a 0 takes the lower part of the range. From 1024 a 0
// moves it to 1056 and a 1 to 992. The shift by 5 keeps it within 31..2017, so neither part is
// ever empty and one 8-bit shift brings range_ back to 2^24 or more.
void StreamWriter::bit(Prob& prob, unsigned b)
{
    const std::uint32_t bound = (range_ >> prob_bits) * prob;
    if (b == 0) {
        range_ = bound;
        prob = static_cast<Prob>(prob + (((1u << prob_bits) - prob) >> move_bits));
    } else {
        low_ += bound;
        range_ -= bound;
        prob = static_cast<Prob>(prob - (prob >> move_bits));
    }
    last_bit_normalised_ = range_ < top;
    if (last_bit_normalised_) {
        range_ <<= 8;
        shift_low();
    }
}

void StreamWriter::direct_bits(std::uint32_t value, unsigned count)
{
    while (count--) {
        range_ >>= 1;
        if ((value >> count) & 1)
            low_ += range_;
        last_bit_normalised_ = range_ < top;
        if (last_bit_normalised_) {
            range_ <<= 8;
            shift_low();
        }
    }
}

// Codes the highest bit first; m is the path so far behind a leading 1. Value 6 in 3 bits uses
// nodes 1, 3 and 7, and entry 0 stays unused.
void StreamWriter::tree(Prob* probs, unsigned bits, std::uint32_t value)
{
    unsigned m = 1;
    while (bits--) {
        const unsigned b = (value >> bits) & 1;
        bit(probs[m], b);
        m = m << 1 | b;
    }
}

// Lowest bit first: value 6 in 3 bits uses nodes 1, 2 and 5.
void StreamWriter::reverse_tree(Prob* probs, unsigned bits, std::uint32_t value)
{
    unsigned m = 1;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned b = (value >> i) & 1;
        bit(probs[m], b);
        m = m << 1 | b;
    }
}

void StreamWriter::length(LengthModel& model, unsigned len)
{
    if (len < min_length || len > max_length)
        throw std::invalid_argument("match length out of range");
    const unsigned l = len - min_length;
    if (l < 8) {
        bit(model.choice, 0);
        tree(model.low[pos_state()].data(), 3, l);
    } else if (l < 16) {
        bit(model.choice, 1);
        bit(model.choice2, 0);
        tree(model.mid[pos_state()].data(), 3, l - 8);
    } else {
        bit(model.choice, 1);
        bit(model.choice2, 1);
        tree(model.high.data(), 8, l - 16);
    }
}

// dist0 is the distance minus one. For 300 the slot is 16, footer 7 and base 256, leaving 44: its
// upper bits (2) go out as 3 direct bits and its low four (12) through align_.
void StreamWriter::distance(std::uint32_t dist0, unsigned len)
{
    const unsigned slot = slot_of(dist0);
    // Lengths 2, 3 and 4 have their own slot tree; 5 and up share the fourth.
    tree(pos_slot_[std::min(len - min_length, 3u)].data(), 6, slot);
    if (slot < 4)
        return;
    const unsigned footer = (slot >> 1) - 1;
    const std::uint32_t base = (2u | (slot & 1)) << footer;
    const std::uint32_t reduced = dist0 - base;
    if (slot < 14) {
        // The slots' trees lie end to end, and nodes count from 1: slot 6 uses entries 2..4 and
        // slot 7 entries 5..7.
        reverse_tree(pos_special_.data() + base - slot - 1, footer, reduced);
    } else {
        direct_bits(reduced >> 4, footer - 4);
        reverse_tree(align_.data(), 4, reduced & 15);
    }
}

// Copies byte by byte, so a length beyond the distance repeats what was just written. Once a
// distance reaches too far back, out_pos_ runs ahead of out_ and out_ stops growing for good,
// while positions still count for the model.
void StreamWriter::copy(std::uint32_t dist, unsigned len)
{
    for (unsigned i = 0; i < len; ++i) {
        if (dist <= out_.size() && out_.size() == out_pos_)
            out_.push_back(out_[out_.size() - dist]);
        ++out_pos_;
    }
}

StreamWriter& StreamWriter::literal(std::uint8_t byte)
{
    bit(is_match_[state_][pos_state()], 0);
    const bool have_prev = out_pos_ > 0 && out_.size() == out_pos_;
    const unsigned prev = have_prev ? out_.back() : 0;
    // The low lp bits of the position, then the top lc bits of the previous byte: with lc 3 and lp
    // 0, 0xE1 gives context 7.
    const unsigned context = ((static_cast<unsigned>(out_pos_) & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_));
    Prob* probs = literal_probs_.data() + 0x300 * context;
    if (state_ < 7) {
        tree(probs, 8, byte);
    } else {
        // After a match the byte at the latest distance steers the choice of probabilities. offs
        // stays 0x100 while the coded bits agree with that byte; the first difference makes it 0,
        // and the remaining bits use the plain tree.
        const std::uint32_t d = reps_[0];
        unsigned match_byte = d <= out_.size() && out_.size() == out_pos_ ? out_[out_.size() - d] : 0;
        unsigned offs = 0x100, sym = 1;
        for (int i = 7; i >= 0; --i) {
            match_byte <<= 1;
            const unsigned match_bit = match_byte & offs;
            const unsigned b = (byte >> i) & 1;
            bit(probs[offs + match_bit + sym], b);
            sym = sym << 1 | b;
            offs &= b ? match_bit : ~match_bit;
        }
    }
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    if (out_.size() == out_pos_)
        out_.push_back(byte);
    ++out_pos_;
    return *this;
}

StreamWriter& StreamWriter::literals(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes)
        literal(b);
    return *this;
}

StreamWriter& StreamWriter::match(std::uint32_t dist, unsigned len)
{
    // Coded as dist - 1, a distance of 0 would wrap to 0xFFFFFFFF, which is the end marker.
    if (dist == 0)
        throw std::invalid_argument("distance 0");
    bit(is_match_[state_][pos_state()], 1);
    bit(is_rep_[state_], 0);
    length(match_len_, len);
    distance(dist - 1, len);
    reps_ = {dist, reps_[0], reps_[1], reps_[2]};
    state_ = state_ < 7 ? 7 : 10;
    copy(dist, len);
    return *this;
}

StreamWriter& StreamWriter::rep(unsigned index, unsigned len)
{
    if (index > 3)
        throw std::invalid_argument("rep index");
    bit(is_match_[state_][pos_state()], 1);
    bit(is_rep_[state_], 1);
    if (index == 0) {
        bit(is_rep_g0_[state_], 0);
        bit(is_rep0_long_[state_][pos_state()], 1);
    } else {
        bit(is_rep_g0_[state_], 1);
        if (index == 1) {
            bit(is_rep_g1_[state_], 0);
        } else {
            bit(is_rep_g1_[state_], 1);
            bit(is_rep_g2_[state_], index == 3);
        }
        // Moves the chosen distance to the front and those before it down one: {5, 9, 20, 7} with
        // index 2 becomes {20, 5, 9, 7}.
        const std::uint32_t d = reps_[index];
        for (unsigned i = index; i > 0; --i)
            reps_[i] = reps_[i - 1];
        reps_[0] = d;
    }
    length(rep_len_, len);
    state_ = state_ < 7 ? 8 : 11;
    copy(reps_[0], len);
    return *this;
}

StreamWriter& StreamWriter::short_rep()
{
    bit(is_match_[state_][pos_state()], 1);
    bit(is_rep_[state_], 1);
    bit(is_rep_g0_[state_], 0);
    bit(is_rep0_long_[state_][pos_state()], 0);
    state_ = state_ < 7 ? 9 : 11;
    copy(reps_[0], 1);
    return *this;
}

StreamWriter& StreamWriter::end_marker(unsigned len)
{
    bit(is_match_[state_][pos_state()], 1);
    bit(is_rep_[state_], 0);
    length(match_len_, len);
    distance(0xFFFFFFFFu, len);
    return *this;
}

std::vector<std::uint8_t> StreamWriter::finish(std::uint32_t final_code)
{
    if (final_code >= top)
        throw std::invalid_argument("final code must be below 2^24");
    low_ += final_code; // range_ >= 2^24 here, so this stays inside the interval
    // Five shifts push out the cached byte and the four bytes of low_. By the last one low_ is 0,
    // so held-back 0xFF bytes are written as well.
    for (int i = 0; i < 5; ++i)
        shift_low();
    return stream_;
}

} // namespace vestrel::test
