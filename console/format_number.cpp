// One number into its text field. The field is built backwards in the
// caller's buffer and put in order by a single reversal, so no second buffer
// is needed; nothing is written at or past the field's end.
#include "console_routines.h"

namespace {

inline char digit_char(uint32_t digit, int32_t upper)
{
    if (digit < 10)
        return static_cast<char>('0' + digit);
    return static_cast<char>((upper != 0 ? 'A' - 10 : 'a' - 10) + digit);
}

} // namespace

extern "C" int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                                 int32_t left_adjust, char pad_char, int32_t upper)
{
    // Base 0 would trap in the division and base 1 would never run out of
    // digits; no caller passes either, and decimal is the harmless reading.
    if (base < 2)
        base = 10;

    // Least significant digit first; zero still yields its one digit.
    int32_t p = 0;
    for (;;) {
        const uint32_t quotient = value / base;
        buf[p++] = digit_char(value - quotient * base, upper);
        if (value < base)
            break;
        value = quotient;
    }
    if (negative != 0)
        buf[p++] = '-';
    const int32_t number_length = p;

    // A negative width asks for nothing, and a number is never cut short.
    const int32_t field_length = number_length < width ? width : number_length;

    // The upper end of the range to reverse.
    int32_t last;
    if (left_adjust != 0) {
        for (int32_t i = number_length; i < field_length; ++i)
            buf[i] = ' ';
        last = number_length - 1;
    } else if (negative != 0 && pad_char == '0') {
        // The zeros go between the sign and the digits: they overwrite the
        // sign, which moves to the far end (the front once reversed).
        for (int32_t i = number_length - 1; i < field_length - 1; ++i)
            buf[i] = '0';
        buf[field_length - 1] = '-';
        last = field_length - 1;
    } else {
        for (int32_t i = number_length; i < field_length; ++i)
            buf[i] = pad_char;
        last = field_length - 1;
    }

    for (int32_t i = 0; i < last - i; ++i) {
        const char c = buf[i];
        buf[i] = buf[last - i];
        buf[last - i] = c;
    }
    return field_length;
}
