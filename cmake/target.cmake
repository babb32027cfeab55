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
  -DVESTREL_RAM_SIZE=${VESTREL_RAM_SIZE}
  -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables
  -fno-stack-protector -Wall -Wextra)
set(TARGET_OPT_FLAGS -Os CACHE STRING "Optimisation flags for the loader's C and C++ code")
set(TARGET_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -nostdinc++)
set(TARGET_C_FLAGS -std=gnu11 -D_LZMA_PROB32 -I${LZMA_SDK_DIR})

set(TARGET_OBJECTS "")
function(add_target_source src)
  get_filename_component(name "${src}" NAME)
  set(obj "${VESTREL_TARGET_DIR}/obj/${name}.o")
  if(src MATCHES "\\.cpp$")
    set(cmd ${TARGET_CXX} ${TARGET_COMMON_FLAGS} ${TARGET_OPT_FLAGS} ${TARGET_CXX_FLAGS})
  elseif(src MATCHES "\\.S$")
    set(cmd ${TARGET_CC} ${TARGET_COMMON_FLAGS})
  else()
    set(cmd ${TARGET_CC} ${TARGET_COMMON_FLAGS} ${TARGET_OPT_FLAGS} ${TARGET_C_FLAGS})
  endif()
  add_custom_command(OUTPUT "${obj}"
    COMMAND ${cmd} -MD -MF "${obj}.d" -c "${src}" -o "${obj}"
    DEPENDS "${src}" DEPFILE "${obj}.d"
    COMMENT "MIPS ${name}" VERBATIM)
  set(TARGET_OBJECTS ${TARGET_OBJECTS} "${obj}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${VESTREL_TARGET_DIR}/obj")
foreach(src ${VESTREL_TARGET_SOURCES})
  add_target_source("${src}")
endforeach()

add_custom_command(OUTPUT "${VESTREL_TARGET_DIR}/loader.o"
  COMMAND ${TARGET_LD} -EB -r -o "${VESTREL_TARGET_DIR}/loader.o" ${TARGET_OBJECTS}
  DEPENDS ${TARGET_OBJECTS} COMMENT "MIPS loader.o" VERBATIM)
add_custom_command(OUTPUT "${VESTREL_TARGET_DIR}/loader.ld"
  COMMAND ${TARGET_CC} -E -P -undef -x c -I${CMAKE_SOURCE_DIR}/include
          -DVESTREL_RAM_SIZE=${VESTREL_RAM_SIZE}
          "${CMAKE_SOURCE_DIR}/boot/loader.ld.in" -o "${VESTREL_TARGET_DIR}/loader.ld"
  DEPENDS "${CMAKE_SOURCE_DIR}/boot/loader.ld.in" "${CMAKE_SOURCE_DIR}/include/memory_map.h"
  COMMENT "MIPS loader.ld" VERBATIM)
add_custom_target(loader_objects ALL
  DEPENDS "${VESTREL_TARGET_DIR}/loader.o" "${VESTREL_TARGET_DIR}/loader.ld")
