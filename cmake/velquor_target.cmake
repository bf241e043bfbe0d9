# Debug info of our own code in RelWithDebInfo builds. Line tables and function names (-g1) are
# what the crash report and the thread-stack dump read (file:line and the function of every
# frame), and cost far less to write than full debug info; "-g" gives a debugger local variables
# and types too.
set(VELQUOR_DEBUG_INFO "-g1" CACHE STRING "Debug-info option of RelWithDebInfo builds (-g1: backtraces; -g: full)")

# Compiler settings shared by every target of our own code.
function(velquor_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${VELQUOR_WERROR}>:-Werror>)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:${VELQUOR_DEBUG_INFO}>)
  # Debug info with paths relative to the source tree, so the cache hits across clones.
  target_compile_options(${target} PRIVATE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
  velquor_sanitize(${target})
endfunction()

# The sanitizer configuration: any undefined behaviour ends the program like a memory error.
set(VELQUOR_SANITIZE_FLAGS -fsanitize=${VELQUOR_SANITIZERS} -fno-omit-frame-pointer)
if(VELQUOR_SANITIZERS MATCHES "undefined")
  list(APPEND VELQUOR_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
endif()
# GCC warns that ThreadSanitizer does not model the standalone fences that Boost.Asio's handler
# calls are wrapped in; the locks and atomics around them it does.
if(VELQUOR_SANITIZERS MATCHES "thread")
  list(APPEND VELQUOR_SANITIZE_FLAGS $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
endif()
# GCC's flow analysis sees poorly through the instrumentation, and finds values that "may be used
# uninitialized" in code it finds nothing in otherwise (the standard library's regex): the plain
# build keeps that warning.
function(velquor_sanitize target)
  if(VELQUOR_SANITIZE)
    target_compile_options(${target} PRIVATE ${VELQUOR_SANITIZE_FLAGS} -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=${VELQUOR_SANITIZERS})
  endif()
endfunction()

# A library of our own: every .cpp in the listed folders (non-recursive), headers found from src/.
function(velquor_library target)
  cmake_parse_arguments(ARG "" "" "DIRS" ${ARGN})
  set(_sources)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB _s CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.h")
    list(APPEND _sources ${_s})
  endforeach()
  add_library(${target} STATIC ${_sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  velquor_target_defaults(${target})
  velquor_precompile(${target} ${VELQUOR_PCH_COMMON})
  velquor_unity(${target})
endfunction()

set(VELQUOR_TEST_OPTIMIZE "-O1" CACHE STRING "Optimisation of the test programs' own code in RelWithDebInfo builds")
# One GoogleTest executable per library: every .cpp in the listed folders (non-recursive).
function(velquor_test target)
  cmake_parse_arguments(ARG "QT" "FILTER" "DIRS;LIBS;PROPERTIES" ${ARGN})
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT TARGET ${lib})
      return()  # the library's folder is not in this tree
    endif()
  endforeach()
  set(_sources)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB _s CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.h")
    list(APPEND _sources ${_s})
  endforeach()
  add_executable(${target} ${_sources})
  set_target_properties(${target} PROPERTIES VELQUOR_TEST_PROGRAM ON)
  velquor_target_defaults(${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock)
  # The test programs are two thirds of a build's compile time, and their own code (fixtures,
  # peers, GoogleTest's expansions) runs once per test: -O1 compiles it in about a quarter less
  # time. The code under test keeps the product's optimisation in its libraries.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:${VELQUOR_TEST_OPTIMIZE}>)
  velquor_precompile(${target} ${VELQUOR_PCH_COMMON} ${VELQUOR_PCH_TEST})
  velquor_unity(${target})
  if(ARG_QT)
    # GUI tests bring their own main, which makes the QApplication.
    velquor_qt_target(${target})
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${target} PRIVATE
    VELQUOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELQUOR_PYTHON="${VELQUOR_PYTHON}")
  # Each test is labelled with its program, so a run can pick programs (scripts/sanitize does).
  # FILTER (a GoogleTest filter) leaves tests out that the caller registers another way.
  set(_filter)
  if(ARG_FILTER)
    set(_filter TEST_FILTER "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${_filter} PROPERTIES LABELS ${target} ${ARG_PROPERTIES})
endfunction()

# What a program needs beside it when it runs (other programs of the tree it starts, a module it
# loads, a file made at build time), not to compile: add_dependencies would hold back every
# compile step of the program until those are built, and the test programs, which are most of
# the build, would wait for the GUI library to be compiled and linked before their first file.
# With Ninja they are dependencies of the program's link alone (the build graph has the step that
# makes each); other generators wait for the targets that make them.
# Usage: velquor_run_needs(target [PROGRAMS target...] [FILES file... MADE_BY custom target...])
function(velquor_run_needs target)
  cmake_parse_arguments(ARG "" "" "PROGRAMS;FILES;MADE_BY" ${ARGN})
  if(CMAKE_GENERATOR MATCHES "Ninja")
    foreach(_program IN LISTS ARG_PROGRAMS)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${_program}>")
    endforeach()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_FILES})
  else()
    foreach(_dependency IN LISTS ARG_PROGRAMS ARG_MADE_BY)
      add_dependencies(${target} ${_dependency})
    endforeach()
  endif()
endfunction()

# Targets with Qt classes: moc, rcc and uic run on them.
function(velquor_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON AUTOUIC ON)
  # moc reads only this target's own sources and headers (no library of the tree generates one),
  # so it need not wait for the libraries it links to be built.
  set_target_properties(${target} PROPERTIES AUTOGEN_ORIGIN_DEPENDS OFF)
  # A target of many files (a library or a test program) precompiles the widget headers too.
  get_target_property(_pch ${target} PRECOMPILE_HEADERS)
  if(_pch)
    velquor_precompile(${target} ${VELQUOR_PCH_QT})
    get_target_property(_test ${target} VELQUOR_TEST_PROGRAM)
    if(_test)
      velquor_precompile(${target} ${VELQUOR_PCH_QT_TEST})
    endif()
  endif()
endfunction()

# Precompiled headers: the headers that most files of a library or test program include and
# that cost the most to parse. Each is a plain include, so a file compiles the same without them.
# Boost.Asio and Beast stay out: few files need them, and every file would pay for loading them.
# Off by default: with -O2 -g the optimiser and the debug info take nearly all of a file's compile
# time, and loading the .gch costs about what parsing saves.
option(VELQUOR_PCH "Precompile the headers shared by most files of a target" OFF)
set(VELQUOR_PCH_COMMON <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view>
    <unordered_map> <utility> <vector> <nlohmann/json.hpp>)
set(VELQUOR_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(VELQUOR_PCH_QT <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHBoxLayout>
    <QHeaderView> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QPainter> <QPointer> <QPushButton>
    <QSpinBox> <QString> <QTableWidget> <QTimer> <QVBoxLayout> <QWidget>)
set(VELQUOR_PCH_QT_TEST <QSignalSpy> <QTest>)
function(velquor_precompile target)
  if(VELQUOR_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    # ccache's preprocessor mode needs GCC to name the .gch in its output instead of expanding it.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>)
  endif()
endfunction()

# Unity builds: a few files of one target compiled as one, so the headers they share are parsed
# and their common templates and inline functions compiled once per batch instead of once per
# file. File-local names share a batch's scope: two files' helpers of one spelling in one
# namespace clash, or worse, overload each other, so each file names its helpers for what it does.
# On by default: a cold build takes about half the CPU time; OFF compiles file by file, for an
# edit-compile loop that rebuilds one file instead of its batch.
option(VELQUOR_UNITY_BUILD "Compile the files of a library or test program in batches" ON)
set(VELQUOR_UNITY_BATCH 8 CACHE STRING "Files per batch of a unity build")
# Smaller batches for the targets whose files each take long to compile (wire stacks, tests
# with servers and peers), so that no batch holds up the build long after the others are done:
# target=files per batch.
set(VELQUOR_UNITY_BATCHES velquor_protocols=3 protocols_tests=4
    CACHE STRING "Files per batch of particular targets (target=size;...), in place of VELQUOR_UNITY_BATCH")
# Files compiled alone, by path under the source tree: the throw hook defines the C++ runtime's
# __cxa_throw itself, which clashes with <cxxabi.h> in any file of its batch that includes that;
# the ladder tests that build rungs with helpers of their own, beside the shared ones of the others;
# the window text tests, each slow to compile (the studio's windows and the screen reader), so that
# they build side by side; and the slowest runtime tests (20-30 s of CPU each), which in a batch
# made the two longest steps of a cold build, both started last and ending it on two cores.
set(VELQUOR_UNITY_ALONE src/hmi/app/throw_sites.cpp
    tests/hmi/app/runtime_opcua_arrays_test.cpp tests/hmi/app/runtime_unconfirmed_writes_test.cpp
    tests/hmi/app/runtime_array_devices_test.cpp tests/hmi/app/runtime_process_test.cpp
    tests/hmi/app/runtime_outputs_test.cpp
    tests/hmi/ladder/auto_output_dialog_test.cpp tests/hmi/ladder/ladder_ai_panel_test.cpp
    tests/hmi/ladder/ladder_canvas_branch_test.cpp tests/hmi/ladder/ladder_canvas_outputs_test.cpp
    tests/hmi/app/designer_texts_test.cpp tests/hmi/app/dialog_texts_test.cpp
    tests/hmi/app/main_window_texts_test.cpp tests/hmi/app/window_sweep_test.cpp
    tests/hmi/app/tag_panel_values_on_screen_test.cpp)
function(velquor_unity target)
  if(VELQUOR_UNITY_BUILD)
    set(_batch ${VELQUOR_UNITY_BATCH})
    foreach(_entry IN LISTS VELQUOR_UNITY_BATCHES)
      if(_entry MATCHES "^${target}=([0-9]+)$")
        set(_batch ${CMAKE_MATCH_1})
      endif()
    endforeach()
    # Batches of even size: 9 files in batches of 8 would make one unit of 8 and one of 1, and the
    # build would wait on the 8; of 5 and 4 it waits on 5.
    get_target_property(_sources ${target} SOURCES)
    list(FILTER _sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH _sources _files)
    if(_files GREATER _batch)
      math(EXPR _batches "(${_files} + ${_batch} - 1) / ${_batch}")
      math(EXPR _batch "(${_files} + ${_batches} - 1) / ${_batches}")
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${_batch})
    # GCC warns of a class that derives from a type of an anonymous namespace declared in another
    # file than the one compiled, meant for headers; in a batch every file but the unit is one.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    foreach(_alone IN LISTS VELQUOR_UNITY_ALONE)
      set_source_files_properties("${PROJECT_SOURCE_DIR}/${_alone}" TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

# The tests that run on the X11 screen. Each takes one display of the run's: scripts/test starts
# several X servers and names them to ctest as the resource "displays" (ids "x<number>"), and
# the test program sets its DISPLAY from ctest's choice. Run by hand without that resource file,
# the tests use the DISPLAY given and take it one at a time by a lock of the display's (see
# tests/hmi/main.cpp). Without a display they are reported as skipped (77).
set(VELQUOR_X11_TEST_PROPERTIES LABELS x11 RESOURCE_GROUPS displays:1 SKIP_RETURN_CODE 77)

# Called once the folder's tests are all added (cmake_language(DEFER)): a test registered with
# the one display's lock (RESOURCE_LOCK x11_display) or the label x11 takes a display of its own
# as above instead.
function(velquor_x11_tests_take_displays)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test IN LISTS _tests)
    get_test_property(${_test} RESOURCE_LOCK _locks)
    get_test_property(${_test} LABELS _labels)
    if(NOT _locks)
      set(_locks)
    endif()
    if(NOT _labels)
      set(_labels)
    endif()
    if(NOT "x11_display" IN_LIST _locks AND NOT "x11" IN_LIST _labels)
      continue()
    endif()
    list(REMOVE_ITEM _locks x11_display)
    list(APPEND _labels x11)
    list(REMOVE_DUPLICATES _labels)
    set_tests_properties(${_test} PROPERTIES RESOURCE_LOCK "${_locks}" LABELS "${_labels}" RESOURCE_GROUPS displays:1)
  endforeach()
endfunction()

