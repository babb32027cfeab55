// What the loader prints, as the UART shows it (each "\n" sent as "\n\r").
#pragma once

#include <string>

#ifndef VESTREL_VERSION
#error "VESTREL_VERSION must name the loader's version"
#endif

namespace vestrel::test::transcript {

inline const std::string banner = "\n\r\n\rVestrel kernel loader for AR7XXX/AR9XXX\n\rVersion " VESTREL_VERSION "\n\r";
// From the banner to the hand-off.
inline const std::string booted = banner + "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r";
// After the banner, the two halts.
inline const std::string properties_halt = "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";
inline const std::string decoding_halt = "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";
// The print engine's stop on a format it cannot print.
inline const std::string print_fatal = "fatal error in lp_Print!";

} // namespace vestrel::test::transcript
