/*
 * startup: the image's first byte and the loader's entry.
 *
 * In:       a0-a3 boot arguments (passed through, never touched); entered in
 *           kernel mode at any word-aligned KSEG0 address outside
 *           [link base, image_end)
 * Out:      runs loader_main at its link address with the image at the link
 *           base, the static area zeroed and sp = stack_top - 16
 * Clobbers: t0-t3, at, ra, sp. Every other register reaches loader_main as the
 *           boot monitor left it, since it is ours to hand to the kernel.
 *
 * No stack exists yet, so everything lives in registers.
 */
#include "cache_ops.h"
#include "memory_map.h"

#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

/* ehb is sll $0,$0,3: a no-op before release 2, so it assembles for MIPS32r1. */
#define EHB sll $0, $0, 3

    .set noreorder
    .set noat
    .section .text.startup_entry, "ax", @progbits
    .globl startup
    .type startup, @function
startup:
    mtc0    $0, CP0_WATCHLO
    mtc0    $0, CP0_WATCHHI
    mtc0    $0, CP0_CAUSE

    /* Set CU0 and bits 4..0, then flip 4..0 back off: kernel mode, no EXL/ERL,
       interrupts off, every other bit as the monitor left it. */
    mfc0    $t0, CP0_STATUS
    lui     $t1, 0x1000
    ori     $t1, $t1, 0x1f
    or      $t0, $t0, $t1
    xori    $t0, $t0, 0x1f
    mtc0    $t0, CP0_STATUS
    EHB

    /* KSEG0 cacheable, non-coherent, write-back. */
    mfc0    $t0, CP0_CONFIG
    addiu   $t1, $0, -8
    and     $t0, $t0, $t1
    ori     $t0, $t0, 3
    mtc0    $t0, CP0_CONFIG
    nop

    mtc0    $0, CP0_COUNT
    mtc0    $0, CP0_COMPARE
    EHB

    /* Where are we? ra = running address of 1:, t1 = its link address. */
    bal     1f
    nop
1:  lui     $t1, %hi(1b)
    addiu   $t1, $t1, %lo(1b)
    subu    $t0, $ra, $t1               /* relocation offset, mod 2^32 */
    beq     $t0, $0, .Lclear_static     /* already at the link base: no copy */
    nop

    /* Copy the whole image, payload included, a word at a time, upward.
       The signed compare orders KSEG0 addresses as unsigned ones would. */
    lui     $t1, %hi(VESTREL_LINK_BASE) /* destination */
    addu    $t2, $t1, $t0               /* source: where the image was loaded */
    lui     $t3, %hi(image_end)
    addiu   $t3, $t3, %lo(image_end)
2:  lw      $at, 0($t2)
    addiu   $t1, $t1, 4
    sw      $at, -4($t1)
    slt     $at, $t1, $t3
    bne     $at, $0, 2b
    addiu   $t2, $t2, 4

    /* Make the copy visible to instruction fetch, line by line over the copy
       only. The end is image_end rounded down, so a partial last line is not
       covered; image_end is kept 8-aligned by the link. */
    lui     $t1, %hi(VESTREL_LINK_BASE)
    addiu   $t2, $0, -32
    and     $t3, $t3, $t2
    beq     $t1, $t3, 4f            /* tested before each line, the first too */
    nop
3:  cache   VESTREL_HIT_WRITEBACK_INV_D, 0($t1)
    addiu   $t1, $t1, 32
    bne     $t1, $t3, 3b
    cache   VESTREL_HIT_INVALIDATE_I, -32($t1)  /* delay slot: same line, after the data op */
4:  sync

.Lclear_static:
    lui     $t1, %hi(image_end)
    addiu   $t1, $t1, %lo(image_end)
    addiu   $t3, $t1, VESTREL_STATIC_SIZE
5:  beq     $t1, $t3, 6f
    nop
    sw      $0, 0($t1)
    b       5b
    addiu   $t1, $t1, 4

6:  lui     $sp, %hi(stack_top - 16)
    addiu   $sp, $sp, %lo(stack_top - 16)
    lui     $t0, %hi(loader_main)
    addiu   $t0, $t0, %lo(loader_main)
    jr      $t0
    nop
    .size startup, . - startup
