// memcpy and memset for the LZMA SDK and for what the compiler emits itself.
// Byte loops are enough: the decoder copies only its few start bytes this way.
#include <string.h>

#define NO_LIBCALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" NO_LIBCALLS void* memcpy(void* dest, const void* src, size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    while (n--)
        *d++ = *s++;
    return dest;
}

extern "C" NO_LIBCALLS void* memset(void* dest, int c, size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    while (n--)
        *d++ = static_cast<unsigned char>(c);
    return dest;
}
