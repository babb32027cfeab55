/*
 * Each access passes through up to three independent checks, each enabled by its own setter.
 * Permission and recording compare physical addresses; the lowest-write check compares addresses
 * as accessed, so a KSEG1 alias of a KSEG0 range does not count.
 */
#include "memory_watch.h"

#include "mips.h"
#include "uart.h"

namespace vestrel::board {

void MemoryWatch::allow(std::vector<MemRange> allowed)
{
    allowed_ = std::move(allowed);
    watching_ = true;
}

void MemoryWatch::record(std::vector<MemRange> ranges)
{
    recorded_ = std::move(ranges);
    accesses_.clear();
    recording_ = true;
}

void MemoryWatch::track_lowest_write(std::uint32_t begin, std::uint32_t end)
{
    low_begin_ = begin;
    low_end_ = end;
    lowest_write_.reset();
    tracking_ = true;
}

void MemoryWatch::observe(const Access& a)
{
    const std::uint32_t p = physical(a.addr);
    auto allowed = [&] {
        if (p >= uart_phys && p < uart_phys + uart_window)
            return true;
        // One range must hold the whole access: 4 bytes at 0xFFE fail against an end of 0x1000,
        // even if another range starts there.
        for (const auto& r : allowed_)
            if (p >= physical(r.begin) && p + a.size <= physical(r.end))
                return true;
        return false;
    };
    if (watching_ && violations_.size() < violation_limit && !allowed())
        violations_.push_back(a);
    if (recording_)
        for (const auto& r : recorded_)
            if (p + a.size > physical(r.begin) && p < physical(r.end)) {
                accesses_.push_back(a);
                // Overlapping ranges still give one entry.
                break;
            }
    if (tracking_ && a.write && a.addr >= low_begin_ && a.addr < low_end_ &&
        (!lowest_write_ || a.addr < *lowest_write_))
        lowest_write_ = a.addr;
}

} // namespace vestrel::board
