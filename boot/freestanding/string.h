/* The little of <string.h> that the loader (and the LZMA SDK) use; the target has no libc. */
#ifndef VESTREL_FREESTANDING_STRING_H
#define VESTREL_FREESTANDING_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
void* memcpy(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
#ifdef __cplusplus
}
#endif

#endif
