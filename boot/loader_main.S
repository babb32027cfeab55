/*
 * loader_main: the boot routine's frame around boot_sequence, and the hand-off.
 *
 * In:       a0-a3 boot arguments; sp = stack_top - 16; entered by a jump from
 *           startup, not a call
 * Out:      jumps to the kernel through t9 with a0-a3 as received, s0-s7, fp
 *           and ra as at entry, sp = stack_top - 16. Never returns.
 * Clobbers: t9 and whatever boot_sequence's o32 contract lets it clobber.
 *
 * boot_sequence is ordinary C++: the o32 convention has it keep s0-s7, fp and
 * sp, and -G0 code with no abicalls never touches gp; k0/k1 belong to no
 * compiled code. So this frame only has to keep a0-a3 and ra.
 */
    .set noreorder
    .text
    .globl loader_main
    .type loader_main, @function
loader_main:
    addiu   $sp, $sp, -40           /* 16-byte home area for the callee, then ours */
    sw      $a0, 16($sp)
    sw      $a1, 20($sp)
    sw      $a2, 24($sp)
    sw      $a3, 28($sp)
    sw      $ra, 32($sp)
    jal     boot_sequence           /* returns only with the kernel ready to run */
    nop
    lw      $a0, 16($sp)
    lw      $a1, 20($sp)
    lw      $a2, 24($sp)
    lw      $a3, 28($sp)
    lw      $ra, 32($sp)
    lui     $t9, %hi(kernel_load_addr)
    lw      $t9, %lo(kernel_load_addr)($t9)
    jr      $t9
    addiu   $sp, $sp, 40            /* frame released in the delay slot */
    .size loader_main, . - loader_main
