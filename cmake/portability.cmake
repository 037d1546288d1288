# The portability guard: the transfer core must build for the 16-bit DOS
# target and need nothing from outside but a short list of C-library
# functions and the platform interface. The check compiles every core
# source with the DOS compiler flags and reads the objects' symbols
# (cmake/portability_check.sh). It runs as the test portability_guard and
# as the target portability_check.
file(GLOB KORTA_GUARD_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/frame/*.cpp
  ${CMAKE_SOURCE_DIR}/src/line/*.cpp
  ${CMAKE_SOURCE_DIR}/src/tape/*.cpp
  ${CMAKE_SOURCE_DIR}/src/protocol_a/*.cpp)
list(FILTER KORTA_GUARD_SOURCES EXCLUDE REGEX "/line/host_[^/]*\\.cpp$")

set(KORTA_GUARD_HEADERS --header ${CMAKE_SOURCE_DIR}/src/platform/platform.h)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/platform/hw.h)
  list(APPEND KORTA_GUARD_HEADERS --header ${CMAKE_SOURCE_DIR}/src/platform/hw.h)
endif()

set(KORTA_GUARD_COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/portability_check.sh
  --cxx ${CMAKE_CXX_COMPILER} --include ${CMAKE_SOURCE_DIR}/src --define KORTA_DOS_HOST
  --out ${CMAKE_BINARY_DIR}/portability
  --libc ${CMAKE_SOURCE_DIR}/cmake/core_libc_symbols.txt
  ${KORTA_GUARD_HEADERS}
  -- ${KORTA_GUARD_SOURCES})

add_custom_target(portability_check
  COMMAND ${KORTA_GUARD_COMMAND}
  COMMENT "Checking the core for the 16-bit DOS target"
  VERBATIM)
add_test(NAME portability_guard COMMAND ${KORTA_GUARD_COMMAND})

# The DOS program itself, where the 16-bit tools are at hand.
find_program(KORTA_DOS_LD ld)
find_program(KORTA_DOS_OBJCOPY objcopy)
set(KORTA_DOS_CXX ${CMAKE_CXX_COMPILER})
if(KORTA_DOS_LD AND KORTA_DOS_OBJCOPY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(${CMAKE_SOURCE_DIR}/cmake/dos/korta_dos.cmake)
endif()
