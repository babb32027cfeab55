// What the print fuzzer sees of the engine's host build.
#pragma once

#include <string>

namespace vestrel::host {

// Every character the engine sent to the UART, as sent.
extern std::string console_text;
// Thrown where the board would spin after "fatal error in lp_Print!".
struct FatalStop {};

} // namespace vestrel::host
