/*
 * Answers the core's loads and stores in the UART window, logging one size and one kind letter for
 * each, so the two tails stay aligned entry for entry.
 */
#include "uart.h"

namespace vestrel::board {

namespace {
constexpr std::uint32_t thr_offset = 0x00;
constexpr std::uint32_t lsr_offset = 0x14;
} // namespace

std::string UartModel::text() const
{
    const auto stores = thr_stores();
    std::string s;
    s.reserve(stores.size());
    for (std::uint32_t w : stores)
        s.push_back(static_cast<char>(w & 0xFF));
    return s;
}

std::uint32_t UartModel::load(std::uint32_t offset, unsigned size)
{
    sizes_.push(static_cast<std::uint8_t>(size));
    if (offset != lsr_offset) {
        log_.push('o');
        return 0;
    }
    log_.push('L');
    ++lsr_loads;
    // With a script of 0 then 0x60, the first load gets 0, the second 0x60, and later ones
    // lsr_default.
    if (lsr_script.empty())
        return lsr_default;
    const std::uint32_t value = lsr_script.front();
    lsr_script.pop_front();
    return value;
}

void UartModel::store(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    sizes_.push(static_cast<std::uint8_t>(size));
    if (offset != thr_offset) {
        log_.push('o');
        return;
    }
    log_.push('S');
    thr_.push(value);
    // Runs last, so a throw leaves the store already logged and kept.
    if (on_byte)
        on_byte(static_cast<char>(value & 0xFF));
}

} // namespace vestrel::board
