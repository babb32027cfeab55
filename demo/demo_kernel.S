/*
 * The demo kernel: shows, from the inside, the state the loader hands over.
 * Linked and entered at the kernel load address like a real kernel, it prints a0-a3, t9
 * and sp in hex on the 16550 UART and parks.
 *
 * In:       a0-a3, t9 (the entry address) and sp (16 bytes below the loader's
 *           stack top) as the loader leaves them
 * Out:      never returns; spins in a one-instruction loop
 * Clobbers: everything; it writes no memory and needs no stack.
 */
#include "memory_map.h"

#define UART_BASE VESTREL_UART_BASE
#define UART_THR  0x00
#define UART_LSR  0x14
#define LSR_THRE  0x20

    .set noreorder
    .set noat
    .text
    .globl demo_kernel
    .type demo_kernel, @function
demo_kernel:
    /* The values to show, before any of them is touched. */
    move    $s0, $a0
    move    $s1, $a1
    move    $s2, $a2
    move    $s3, $a3
    move    $s4, $t9
    move    $s5, $sp
    lui     $s7, %hi(UART_BASE)

    la      $a1, text_hello
    jal     puts
    nop
    la      $a1, text_a0
    jal     puts
    nop
    jal     puthex
    move    $a1, $s0
    la      $a1, text_a1
    jal     puts
    nop
    jal     puthex
    move    $a1, $s1
    la      $a1, text_a2
    jal     puts
    nop
    jal     puthex
    move    $a1, $s2
    la      $a1, text_a3
    jal     puts
    nop
    jal     puthex
    move    $a1, $s3
    la      $a1, text_t9
    jal     puts
    nop
    jal     puthex
    move    $a1, $s4
    la      $a1, text_sp
    jal     puts
    nop
    jal     puthex
    move    $a1, $s5
    la      $a1, text_end
    jal     puts
    nop
park:
    b       park
    nop
    .size demo_kernel, . - demo_kernel

/*
 * putc: sends one character, and a carriage return after a line feed.
 * In: a0 the character, s7 the UART base. Clobbers: t0.
 * Waits for an empty holding register before and after each store.
 */
    .type putc, @function
putc:
1:  lw      $t0, UART_LSR($s7)
    andi    $t0, $t0, LSR_THRE
    beqz    $t0, 1b
    nop
    sw      $a0, UART_THR($s7)
2:  lw      $t0, UART_LSR($s7)
    andi    $t0, $t0, LSR_THRE
    beqz    $t0, 2b
    nop
    xori    $t0, $a0, '\n'
    bnez    $t0, 3f
    nop
    b       1b
    li      $a0, '\r'
3:  jr      $ra
    nop
    .size putc, . - putc

/*
 * puts: sends a NUL-terminated text.
 * In: a1 the text. Clobbers: a0, a1, t0, t8.
 */
    .type puts, @function
puts:
    move    $t8, $ra
1:  lbu     $a0, 0($a1)
    beqz    $a0, 2f
    nop
    jal     putc
    addiu   $a1, $a1, 1
    b       1b
    nop
2:  jr      $t8
    nop
    .size puts, . - puts

/*
 * puthex: sends a1 as eight lower-case hex digits.
 * In: a1 the value. Clobbers: a0, a1, t0, t1, t8.
 */
    .type puthex, @function
puthex:
    move    $t8, $ra
    li      $t1, 8
1:  srl     $a0, $a1, 28
    sltiu   $t0, $a0, 10
    bnez    $t0, 2f
    addiu   $a0, $a0, '0'
    addiu   $a0, $a0, 'a' - '0' - 10
2:  jal     putc
    sll     $a1, $a1, 4
    addiu   $t1, $t1, -1
    bnez    $t1, 1b
    nop
    jr      $t8
    nop
    .size puthex, . - puthex

text_hello: .asciz "Demo kernel running.\n"
text_a0:    .asciz "a0="
text_a1:    .asciz " a1="
text_a2:    .asciz " a2="
text_a3:    .asciz " a3="
text_t9:    .asciz "\nt9="
text_sp:    .asciz " sp="
text_end:   .asciz "\nDemo kernel parked.\n"
