# Compiler settings shared by every target of our own code.
function(velquor_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${VELQUOR_WERROR}>:-Werror>)
  # Debug info with paths relative to the source tree, so the cache hits across clones.
  target_compile_options(${target} PRIVATE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
  velquor_sanitize(${target})
endfunction()

# The sanitizer configuration: any undefined behaviour ends the program like a memory error.
set(VELQUOR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# GCC's flow analysis sees poorly through the instrumentation, and finds values that "may be used
# uninitialized" in code it finds nothing in otherwise (the standard library's regex): the plain
# build keeps that warning.
function(velquor_sanitize target)
  if(VELQUOR_SANITIZE)
    target_compile_options(${target} PRIVATE ${VELQUOR_SANITIZE_FLAGS} -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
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
endfunction()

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
  velquor_target_defaults(${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock)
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

# Targets with Qt classes: moc, rcc and uic run on them.
function(velquor_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON AUTOUIC ON)
endfunction()
