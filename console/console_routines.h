// The console's routines below the print call. They are extern "C" so that
// the tests reach each one by its plain symbol in the linked image.
#ifndef VESTREL_CONSOLE_ROUTINES_H
#define VESTREL_CONSOLE_ROUTINES_H

#include <stdint.h>

extern "C" {

// Sends one character: c is the byte widened as a signed 8-bit value, and is
// stored into THR exactly as given. Returns once THR has been seen empty again.
void uart_putc(int32_t c);

// Sends a counted run (no terminator needed), each LF followed by a CR. A run
// of length 1 holding NUL is the end-of-output marker and sends nothing; a
// length of zero or less sends nothing and reads nothing.
void console_write(const char* text, int32_t length);

// Writes the field of one number at the start of buf (no terminator) and
// returns its length: the larger of width and the digits with their sign.
// value is a magnitude; negative only adds the sign.
int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                      int32_t left_adjust, char pad_char, int32_t upper);

// The print engine: walks format, taking the next 32-bit word of args for
// each converting directive. Stops the system on a literal run or a field
// longer than 256 characters.
void lp_Print(const char* format, const uint32_t* args);
}

#endif
