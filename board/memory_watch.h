// The loads and stores a run makes, checked against what a test allows,
// recorded where a test looks, and the lowest store into a range. The board
// feeds it from one memory hook, installed only once a test asks: it costs
// speed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vestrel::board {

struct MemRange {
    std::uint32_t begin; // KSEG0/KSEG1/physical address, folded to physical where watched
    std::uint32_t end;   // exclusive
};

// One load or store as the core made it.
struct Access {
    bool write;
    std::uint32_t addr; // virtual address accessed
    std::uint32_t size;
    std::uint32_t pc;   // as Unicorn reports it here: the start of the running block
    bool operator==(const Access&) const = default;
};

class MemoryWatch {
public:
    // From now on, every access outside the allowed ranges (folded to
    // physical; the UART window is always allowed) is a violation. Only the
    // first violation_limit are kept.
    static constexpr std::size_t violation_limit = 64;
    void allow(std::vector<MemRange> allowed);
    const std::vector<Access>& violations() const { return violations_; }

    // From now on, every access that touches one of the ranges (folded to
    // physical) is kept, in execution order; earlier ones are dropped.
    void record(std::vector<MemRange> ranges);
    const std::vector<Access>& accesses() const { return accesses_; }

    // Lowest address stored to in [begin, end) (virtual, as accessed) from now on.
    void track_lowest_write(std::uint32_t begin, std::uint32_t end);
    std::optional<std::uint32_t> lowest_write() const { return lowest_write_; }

    bool active() const { return watching_ || recording_ || tracking_; }
    void observe(const Access& a);

private:
    bool watching_ = false, recording_ = false, tracking_ = false;
    std::vector<MemRange> allowed_, recorded_;
    std::vector<Access> violations_, accesses_;
    std::uint32_t low_begin_ = 0, low_end_ = 0;
    std::optional<std::uint32_t> lowest_write_;
};

} // namespace vestrel::board
