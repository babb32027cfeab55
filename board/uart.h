// The SoC's 16550 UART as the loader uses it: LSR loads answered from a
// script, THR stores kept as a bounded tail, every access logged.
#pragma once

#include "memory_map.h"
#include "mips.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vestrel::board {

// The register window at the UART's physical address.
inline constexpr std::uint32_t uart_phys = physical(memory_map::uart_base);
inline constexpr std::uint32_t uart_window = 0x1000;

// What a run keeps of a stream of events: the last tail_limit of them and how
// many there were, so a console that never stops costs a bounded amount.
template <class Seq>
class Tail {
public:
    static constexpr std::size_t tail_limit = 64 * 1024;
    void push(typename Seq::value_type v)
    {
        // Trim a whole tail at a time: amortised constant per event.
        if (held_.size() == 2 * tail_limit)
            held_.erase(held_.begin(), held_.begin() + tail_limit);
        held_.push_back(v);
        ++total_;
    }
    Seq last() const
    {
        return held_.size() <= tail_limit ? held_ : Seq(held_.end() - tail_limit, held_.end());
    }
    std::uint64_t total() const { return total_; }

private:
    Seq held_;
    std::uint64_t total_ = 0;
};

struct UartModel {
    // The last Tail::tail_limit words stored into THR, as stored (sign
    // extension visible), and how many stores there were in all.
    std::vector<std::uint32_t> thr_stores() const { return thr_.last(); }
    std::uint64_t thr_store_count() const { return thr_.total(); }
    // The console text: the low byte of each THR store of thr_stores().
    std::string text() const;
    // LSR loads answered so far.
    std::uint64_t lsr_loads = 0;
    // Scripted LSR answers, used in order; once empty, lsr_default answers.
    std::deque<std::uint32_t> lsr_script;
    std::uint32_t lsr_default = 0x60;
    // The last Tail::tail_limit UART accesses in order: 'L' for an LSR load,
    // 'S' for a THR store, 'o' for any other access (which the loader must
    // never make); and the size in bytes of each.
    std::string access_log() const { return log_.last(); }
    std::vector<std::uint8_t> access_sizes() const { return sizes_.last(); }
    // Called with each byte stored into THR (for live console output). May
    // throw: the run then stops with StopReason::error.
    std::function<void(char)> on_byte;

    // A load or store of size bytes at offset into the window, as the core
    // makes it.
    std::uint32_t load(std::uint32_t offset, unsigned size);
    void store(std::uint32_t offset, unsigned size, std::uint32_t value);

private:
    Tail<std::vector<std::uint32_t>> thr_;
    Tail<std::string> log_;
    Tail<std::vector<std::uint8_t>> sizes_;
};

} // namespace vestrel::board
