// The engine's output routine: one counted run to the UART, line feeds
// expanded for terminals that need the carriage return.
#include "console_routines.h"

extern "C" void console_write(const char* text, int32_t length)
{
    // The end-of-output marker that closes every format the engine completes.
    if (length == 1 && text[0] == '\0')
        return;
    for (int32_t i = 0; i < length; ++i) {
        const auto byte = static_cast<int8_t>(text[i]);
        uart_putc(byte);
        if (byte == '\n')
            uart_putc('\r');
    }
}
