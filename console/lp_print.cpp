// The formatted-print engine. It keeps nothing between calls: the only
// buffer is the field buffer in its own frame, and literal text goes to the
// console straight from the format.
#include "console_routines.h"

namespace {

// Both limits are inclusive: a run or a field of 256 characters is sent.
constexpr int32_t field_size = 256;

constexpr char fatal_message[] = "fatal error in lp_Print!";

// A host build (the print fuzzer) defines this to leave the call where the
// board would stop for good; the loader's own build leaves it empty.
#ifndef VESTREL_HOST_FATAL_STOP
#define VESTREL_HOST_FATAL_STOP()
#endif

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// A message longer than the console can take is a build fault, not a run-time
// condition to recover from: say so and stop here for good. Local to this
// file, but out of line with a plain name, so that the fault campaign can
// tell a halt here from the boot sequence's.
extern "C" {
[[noreturn, gnu::noinline]] static void lp_print_refuse()
{
    console_write(fatal_message, sizeof fatal_message - 1);
    VESTREL_HOST_FATAL_STOP();
    for (;;) {
    }
}
}

extern "C" void lp_Print(const char* format, const uint32_t* args)
{
    char field[field_size];

    for (;;) {
        const char* run = format;
        while (*format != '\0' && *format != '%')
            ++format;
        const int32_t run_length = static_cast<int32_t>(format - run);
        if (run_length > field_size)
            lp_print_refuse();
        console_write(run, run_length);
        if (*format == '\0') {
            // The format's own NUL serves as the end-of-output marker.
            console_write(format, 1);
            return;
        }

        ++format; // the '%'
        if (*format == 'l')
            ++format;
        bool left_adjust = false;
        if (*format == '-') {
            left_adjust = true;
            ++format;
        }
        char pad_char = ' ';
        if (*format == '0') {
            pad_char = '0';
            ++format;
        }
        // Wraps modulo 2^32 and is then read as signed: a width past
        // 2147483647 counts as negative, which is no width at all.
        uint32_t width_digits = 0;
        while (is_digit(*format))
            width_digits = width_digits * 10 + static_cast<uint32_t>(*format++ - '0');
        const auto width = static_cast<int32_t>(width_digits);
        // The precision is accepted and ignored.
        if (*format == '.') {
            ++format;
            while (is_digit(*format))
                ++format;
        }

        const char conversion = *format;
        if (conversion == '\0')
            continue; // ends the format: an empty run, then the marker
        ++format;

        uint32_t base = 10;
        bool is_signed = false;
        bool upper = false;
        switch (conversion) {
        case 'b':
            base = 2;
            break;
        case 'o':
        case 'O':
            base = 8;
            break;
        case 'u':
        case 'U':
            break;
        case 'd':
        case 'D':
            is_signed = true;
            break;
        case 'x':
            base = 16;
            break;
        case 'X':
            base = 16;
            upper = true;
            break;

        case 'c': {
            // A NUL character goes into the field like any other: in a field
            // of one it makes the end-of-output marker and nothing reaches
            // the line; in a wider one it is sent, next to its spaces.
            const auto c = static_cast<char>(*args++);
            int32_t length = width == 0 ? 1 : width;
            if (length > field_size)
                lp_print_refuse();
            // A width that reads as negative gets what no width gets: the
            // character alone.
            if (length < 0)
                length = 1;
            const int32_t at = left_adjust ? 0 : length - 1;
            for (int32_t i = 0; i < length; ++i)
                field[i] = ' ';
            field[at] = c;
            console_write(field, length);
            continue;
        }

        case 's': {
            const auto* text = reinterpret_cast<const char*>(*args++);
            int32_t text_length = 0;
            while (text[text_length] != '\0')
                ++text_length;
            const int32_t length = text_length < width ? width : text_length;
            if (length > field_size)
                lp_print_refuse();
            const int32_t start = left_adjust ? 0 : length - text_length;
            for (int32_t i = 0; i < length; ++i)
                field[i] = ' ';
            for (int32_t i = 0; i < text_length; ++i)
                field[start + i] = text[i];
            console_write(field, length);
            continue;
        }

        default:
            // Not a conversion ("%%" among them): the character itself, from
            // the format, with no width and no argument.
            console_write(format - 1, 1);
            continue;
        }

        // A number with its sign never needs more than 32 characters here,
        // so only the width can make its field too long.
        if (width > field_size)
            lp_print_refuse();
        uint32_t value = *args++;
        const bool negative = is_signed && static_cast<int32_t>(value) < 0;
        if (negative)
            value = 0U - value;
        const int32_t length = format_number(field, value, base, negative, width, left_adjust, pad_char, upper);
        console_write(field, length);
    }
}
