# korta.exe, the Windows program, cross-compiled with MinGW-w64 in a build
# of its own (build/windows, configured with cmake/mingw-w64.cmake) that
# the host build drives: the target korta_windows builds korta.exe, the
# Windows-side unit tests and the ZIP (cpack) as part of every build. The
# host's tests run them under wine (tests/win32). Without the cross
# compiler all of this is left out, with a note.
set(KORTA_WINDOWS_CXX_NAME x86_64-w64-mingw32-g++)
find_program(KORTA_WINDOWS_CXX ${KORTA_WINDOWS_CXX_NAME})
if(NOT KORTA_WINDOWS_CXX)
  message(STATUS "korta.exe left out: no ${KORTA_WINDOWS_CXX_NAME} "
    "(scripts/setup-packages installs g++-mingw-w64-x86-64)")
  return()
endif()

include(ExternalProject)
set(KORTA_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(KORTA_WINDOWS_EXE ${KORTA_WINDOWS_DIR}/src/korta.exe)
set(KORTA_WINDOWS_UNIT_TESTS ${KORTA_WINDOWS_DIR}/tests/win32/unit/win32_unit_tests.exe)
set(KORTA_WINDOWS_ZIP ${KORTA_WINDOWS_DIR}/korta-${PROJECT_VERSION}-win64.zip)

# GoogleTest's sources, where the system keeps them, for the unit tests.
find_path(KORTA_GTEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH)
set(windows_gtest_arg)
if(KORTA_GTEST_SOURCE)
  set(windows_gtest_arg -DKORTA_GTEST_SOURCE=${KORTA_GTEST_SOURCE})
endif()

ExternalProject_Add(korta_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KORTA_WINDOWS_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release ${windows_gtest_arg}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KORTA_WINDOWS_EXE} ${KORTA_WINDOWS_UNIT_TESTS})
ExternalProject_Add_Step(korta_windows zip
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${KORTA_WINDOWS_DIR}/CPackConfig.cmake
    -B ${KORTA_WINDOWS_DIR}
  WORKING_DIRECTORY ${KORTA_WINDOWS_DIR}
  DEPENDEES build
  ALWAYS TRUE
  BYPRODUCTS ${KORTA_WINDOWS_ZIP})
