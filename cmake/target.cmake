# Cross build of the loader's objects. The image itself is linked later, per
# payload, by `vestrel link`, from loader.o and loader.ld made here.

set(CROSS_COMPILE "$ENV{CROSS_COMPILE}" CACHE STRING "Prefix of the MIPS cross tools")
if(CROSS_COMPILE STREQUAL "")
  set(CROSS_COMPILE "mips-linux-gnu-" CACHE STRING "Prefix of the MIPS cross tools" FORCE)
endif()

set(TARGET_CC "${CROSS_COMPILE}gcc")
set(TARGET_CXX "${CROSS_COMPILE}g++")
set(TARGET_LD "${CROSS_COMPILE}ld")
find_program(TARGET_CC_PATH "${TARGET_CC}")
if(NOT TARGET_CC_PATH)
  message(FATAL_ERROR "cross compiler ${TARGET_CC} not found: install gcc-mips-linux-gnu or set CROSS_COMPILE")
endif()
execute_process(COMMAND ${TARGET_CC} -print-file-name=include
                OUTPUT_VARIABLE TARGET_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(VESTREL_TARGET_DIR "${CMAKE_BINARY_DIR}/target")

# MIPS32r1 big-endian, no FPU, absolute addressing, no gp-relative data, and
# none of glibc's headers: only the compiler's freestanding ones and our own.
set(TARGET_COMMON_FLAGS
  -march=mips32 -EB -msoft-float -mno-abicalls -fno-pic -G0 -mno-gpopt
  -ffreestanding -nostdinc -isystem ${TARGET_GCC_INCLUDE}
  -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/boot/freestanding
  "-DVESTREL_VERSION=\"${PROJECT_VERSION}\""
  -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables
  -fno-stack-protector -Wall -Wextra)
set(TARGET_OPT_FLAGS -Os CACHE STRING "Optimisation flags for the loader's own code")
# The decoder is where the boot spends its instructions. Chosen by whole-boot
# instructions on a real kernel (bench/sweep-decoder-flags, build/bench/boot_bench):
# -Os tuned for the 74K, without the expensive optimisations, temporary
# expression replacement, induction variable rewriting and if-conversion,
# each of which costs the decoder's loop instructions here; -O2 and -O3 lose.
set(TARGET_SDK_OPT_FLAGS -Os -mtune=74kc -fno-expensive-optimizations -fno-tree-ter -fno-ivopts -fno-if-conversion
  CACHE STRING "Optimisation flags for the LZMA SDK's decoder")
# The SDK's decoder with 32-bit counters; the decode step includes its header.
set(TARGET_LZMA_FLAGS -D_LZMA_PROB32 -isystem ${LZMA_SDK_DIR})
set(TARGET_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -nostdinc++ ${TARGET_LZMA_FLAGS})
set(TARGET_C_FLAGS -std=gnu11 ${TARGET_LZMA_FLAGS})

# Compiles every loader source into DIR/obj and makes DIR/loader.o and
# DIR/loader.ld for a board of RAM_SIZE bytes. SDK_OPT overrides the SDK
# decoder's optimisation flags.
function(add_loader_objects target dir ram_size)
  cmake_parse_arguments(ARG "" "" "SDK_OPT" ${ARGN})
  set(sdk_opt ${TARGET_SDK_OPT_FLAGS})
  if(ARG_SDK_OPT)
    set(sdk_opt ${ARG_SDK_OPT})
  endif()
  set(objects "")
  file(MAKE_DIRECTORY "${dir}/obj")
  foreach(src ${VESTREL_TARGET_SOURCES})
    get_filename_component(name "${src}" NAME)
    set(obj "${dir}/obj/${name}.o")
    set(common ${TARGET_COMMON_FLAGS} -DVESTREL_RAM_SIZE=${ram_size})
    if(src MATCHES "\\.cpp$")
      set(cmd ${TARGET_CXX} ${common} ${TARGET_OPT_FLAGS} ${TARGET_CXX_FLAGS})
    elseif(src MATCHES "\\.S$")
      set(cmd ${TARGET_CC} ${common})
    else()
      set(cmd ${TARGET_CC} ${common} ${sdk_opt} ${TARGET_C_FLAGS})
    endif()
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${cmd} -MD -MF "${obj}.d" -c "${src}" -o "${obj}"
      DEPENDS "${src}" DEPFILE "${obj}.d"
      COMMENT "MIPS ${name} (${target})" VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()
  add_custom_command(OUTPUT "${dir}/loader.o"
    COMMAND ${TARGET_LD} -EB -r -o "${dir}/loader.o" ${objects}
    DEPENDS ${objects} COMMENT "MIPS loader.o (${target})" VERBATIM)
  add_custom_command(OUTPUT "${dir}/loader.ld"
    COMMAND ${TARGET_CC} -E -P -undef -x c -I${CMAKE_SOURCE_DIR}/include
            -DVESTREL_RAM_SIZE=${ram_size}
            "${CMAKE_SOURCE_DIR}/boot/loader.ld.in" -o "${dir}/loader.ld"
    DEPENDS "${CMAKE_SOURCE_DIR}/boot/loader.ld.in" "${CMAKE_SOURCE_DIR}/include/memory_map.h"
    COMMENT "MIPS loader.ld (${target})" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${dir}/loader.o" "${dir}/loader.ld")
endfunction()

add_loader_objects(loader_objects "${VESTREL_TARGET_DIR}" ${VESTREL_RAM_SIZE})
