// Polled transmit on the SoC's 16550. The boot monitor has set the UART up;
// only THR and LSR are touched, always as whole 32-bit words through KSEG1.
#include "console_routines.h"
#include "memory_map.h"

namespace {

constexpr uint32_t thr = vestrel::memory_map::uart_base + 0x00;
constexpr uint32_t lsr = vestrel::memory_map::uart_base + 0x14;
constexpr uint32_t lsr_thr_empty = 0x20;

static_assert(vestrel::memory_map::uart_base >> 29 == 0x5, "the UART must be reached uncached, through KSEG1");

inline volatile uint32_t& uart_register(uint32_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// THRE only: waiting for the whole line to fall idle (TEMT) would cost a
// character time per character for nothing.
inline void wait_thr_empty()
{
    while ((uart_register(lsr) & lsr_thr_empty) == 0) {
    }
}

} // namespace

extern "C" void uart_putc(int32_t c)
{
    wait_thr_empty();
    uart_register(thr) = static_cast<uint32_t>(c);
    wait_thr_empty();
}
