// The console below the print engine on the host: the UART is a string, and
// the fatal stop throws back to the caller.
#include "print_shim.h"
#include "print_host.h"

#include <cstdint>

namespace vestrel::host {
std::string console_text;
}

extern "C" void uart_putc(std::int32_t c)
{
    vestrel::host::console_text.push_back(static_cast<char>(c));
}

extern "C" void print_host_fatal_stop()
{
    throw vestrel::host::FatalStop{};
}
