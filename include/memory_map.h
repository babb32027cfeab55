/*
 * The loader's memory map, written once for C++, assembly and the linker script.
 *
 *   0x80060000  kernel load address: the boot monitor loads the image here and
 *               the kernel is unpacked over it
 *   0x81800000  link base: the image runs here after startup has moved it
 *   image_end   32 bytes of static data, then the stack
 *   stack_top   top of the stack; the LZMA probability workspace grows up from here
 *
 * The UART is reached only through its uncached KSEG1 window.
 */
#ifndef VESTREL_MEMORY_MAP_H
#define VESTREL_MEMORY_MAP_H

#if defined(__ASSEMBLER__) || defined(VESTREL_LINKER_SCRIPT)
#define VESTREL_U(x) x
#else
#define VESTREL_U(x) x##U
#endif

#define VESTREL_LINK_BASE        VESTREL_U(0x81800000)
#define VESTREL_KERNEL_LOAD_ADDR VESTREL_U(0x80060000)
#define VESTREL_UART_BASE        VESTREL_U(0xB8020000)
#define VESTREL_STATIC_SIZE      VESTREL_U(32)
#define VESTREL_STACK_SIZE       VESTREL_U(8192)
#define VESTREL_KSEG0            VESTREL_U(0x80000000)
#define VESTREL_KSEG1            VESTREL_U(0xA0000000)

/* RAM from physical 0 up; a build setting (-DVESTREL_RAM_SIZE=...). */
#ifndef VESTREL_RAM_SIZE
#define VESTREL_RAM_SIZE VESTREL_U(0x02000000)
#endif

#if !defined(__ASSEMBLER__) && !defined(VESTREL_LINKER_SCRIPT)
#include <stdint.h>

namespace vestrel::memory_map {

inline constexpr uint32_t link_base = VESTREL_LINK_BASE;
inline constexpr uint32_t kernel_load_addr = VESTREL_KERNEL_LOAD_ADDR;
inline constexpr uint32_t uart_base = VESTREL_UART_BASE;
inline constexpr uint32_t static_size = VESTREL_STATIC_SIZE;
inline constexpr uint32_t stack_size = VESTREL_STACK_SIZE;
inline constexpr uint32_t kseg0 = VESTREL_KSEG0;
/* The uncached window onto the same physical memory. */
inline constexpr uint32_t kseg1 = VESTREL_KSEG1;
inline constexpr uint32_t ram_size = VESTREL_RAM_SIZE;
/* First KSEG0 address past RAM. */
inline constexpr uint32_t ram_end = kseg0 + ram_size;
/* The most kernel that fits below the running loader. */
inline constexpr uint32_t kernel_room = link_base - kernel_load_addr;
inline constexpr uint32_t cache_line = 32;

/* Probability counters the LZMA decoder needs for lc + lp. */
constexpr uint32_t workspace_counters(uint32_t lc_plus_lp) { return 1846U + (768U << lc_plus_lp); }
constexpr uint32_t workspace_bytes(uint32_t lc_plus_lp) { return 4U * workspace_counters(lc_plus_lp); }

static_assert(kernel_room == 0x017A0000U, "the kernel may fill 24,772,608 bytes below the link base");
static_assert(link_base % cache_line == 0 && kernel_load_addr % cache_line == 0);
static_assert(stack_size % 8 == 0 && static_size == 32);
static_assert(ram_size > link_base - kseg0, "RAM must reach past the link base");
static_assert(workspace_bytes(12) == 12590296U);

} // namespace vestrel::memory_map
#endif

#endif
