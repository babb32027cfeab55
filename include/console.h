// The serial console's print call, the one service the boot routine uses.
// Each argument after the format is one 32-bit word (see lp_Print).
#ifndef VESTREL_CONSOLE_H
#define VESTREL_CONSOLE_H

extern "C" void console_printf(const char* format, ...);

#endif
