# KORTA.EXE, the 16-bit MS-DOS program: the transfer core and the DOS
# platform (src/platform/dos) compiled for real mode on a 386 and linked by
# the project's own script into a small-model MZ executable. Built by the
# target korta_dos; the link prints the segment sizes and fails when code
# or data outgrows its 64 KB segment. korta_dos_program also builds the
# platform's own test programs (tests/dos).
#
# The program keeps the top-level file of a send and every file it calls
# open together (up to 17), beside its log and the macro file, and raises
# its own handle count at start-up; DOS must have as many in its file
# table: CONFIG.SYS needs FILES=30 (DOSBox's table is large enough).
set(KORTA_DOS_FLAGS -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-pic -fno-stack-protector
  -fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections
  -std=c++20 -Wall -Wextra -Wshadow -I${CMAKE_SOURCE_DIR}/src
  -DKORTA_DOS_HOST
  # File names on DOS are 8.3: a name and its NUL fit in 13 bytes.
  -DKORTA_SEND_NAME_SIZE=13)

file(GLOB KORTA_DOS_PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/dos/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/*.S)

set(KORTA_DOS_STACK_SIZE 4096 CACHE STRING "Bytes of stack of the DOS programs")
set(KORTA_DOS_OUT ${CMAKE_BINARY_DIR}/dos)
set(dos_script ${CMAKE_SOURCE_DIR}/cmake/dos/korta_exe.ld)

# Compiles one source for DOS; sets out_var to its object.
function(korta_dos_object src out_var)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REGEX REPLACE "[/.]" "_" stem ${rel})
  set(obj ${KORTA_DOS_OUT}/obj/${stem}.o)
  get_property(known GLOBAL PROPERTY korta_dos_objects)
  if(NOT obj IN_LIST known)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KORTA_DOS_OUT}/obj
      COMMAND ${KORTA_DOS_CXX} ${KORTA_DOS_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "DOS: compiling ${rel}"
      VERBATIM)
    set_property(GLOBAL APPEND PROPERTY korta_dos_objects ${obj})
  endif()
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

# Links the sources with the DOS platform into ${KORTA_DOS_OUT}/<exe>; the
# target <target> builds it.
function(korta_dos_program target exe)
  set(objects)
  foreach(src ${ARGN} ${KORTA_DOS_PLATFORM_SOURCES})
    korta_dos_object(${src} obj)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${KORTA_DOS_OUT}/${exe}
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/dos/dos_link.sh ${KORTA_DOS_LD} ${KORTA_DOS_OBJCOPY}
      ${dos_script} ${KORTA_DOS_STACK_SIZE} ${KORTA_DOS_OUT}/${exe} ${objects}
    DEPENDS ${objects} ${dos_script} ${CMAKE_SOURCE_DIR}/cmake/dos/dos_link.sh
    COMMENT "DOS: linking ${exe}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${KORTA_DOS_OUT}/${exe})
endfunction()

korta_dos_program(korta_dos KORTA.EXE ${KORTA_GUARD_SOURCES})
set(KORTA_DOS_EXE ${KORTA_DOS_OUT}/KORTA.EXE)

# The platform layer alone, for the DOSBox tests.
korta_dos_program(dos_platform_check PCHECK.EXE ${CMAKE_SOURCE_DIR}/tests/dos/platform_check.cpp)
# Moves memory to and from files, for measuring KORTA.EXE's stack.
korta_dos_program(dos_memory_probe STACK.EXE ${CMAKE_SOURCE_DIR}/tests/dos/memory_probe.cpp)
