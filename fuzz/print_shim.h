// Forced into the print engine's host build: where the board stops for good
// after the fatal message, the host leaves the call so the fuzzer goes on.
#pragma once

extern "C" [[noreturn]] void print_host_fatal_stop();
#define VESTREL_HOST_FATAL_STOP() print_host_fatal_stop()
