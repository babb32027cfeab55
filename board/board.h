// The emulated board: a big-endian MIPS32 core on Unicorn with RAM at physical
// 0, the SoC's 16550 UART, and a boot monitor that loads an image and enters
// it. It observes what the loader does: UART traffic, cache operations and
// syncs, memory accesses, the one-instruction halt loop, and the kernel entry.
//
//   mips.h          registers, the instructions the board assembles and traces, segments
//   uart.h          the 16550 model
//   memory_watch.h  the loads and stores a run makes, checked and recorded
//   boot_monitor.h  what the monitor leaves behind when it enters an image
//   engine.h        the Board: Unicorn, memory and registers, runs and their stops
#pragma once

#include "boot_monitor.h"
#include "engine.h"
#include "memory_watch.h"
#include "mips.h"
#include "uart.h"
