// The print call. On o32 the caller's argument area already holds the words
// after the format in call order (va_start only spills a1-a3 into their home
// slots), so the engine is handed that area itself, never a copy.
#include "console.h"
#include "console_routines.h"

#include <stdarg.h>

namespace {

template <typename T>
constexpr bool is_plain_pointer = false;
template <typename T>
constexpr bool is_plain_pointer<T*> = true;

static_assert(is_plain_pointer<va_list>, "o32's va_list must be a plain pointer into the argument area");

} // namespace

extern "C" void console_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    lp_Print(format, static_cast<const uint32_t*>(args));
    va_end(args);
}
