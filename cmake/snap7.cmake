# snap7, built from the sources scripts/setup unpacks into .deps/snap7. Built only when linked.
set(SNAP7_DIR "${PROJECT_SOURCE_DIR}/.deps/snap7" CACHE PATH "snap7 sources (from scripts/setup)")
if(NOT EXISTS "${SNAP7_DIR}/src/core/s7_server.cpp")
  message(FATAL_ERROR "snap7 sources not found in ${SNAP7_DIR}: run scripts/setup")
endif()
file(GLOB _snap7_sources CONFIGURE_DEPENDS
     "${SNAP7_DIR}/src/core/*.cpp" "${SNAP7_DIR}/src/sys/*.cpp" "${SNAP7_DIR}/src/lib/*.cpp")
add_library(snap7 STATIC EXCLUDE_FROM_ALL ${_snap7_sources} "${CMAKE_CURRENT_LIST_DIR}/snap7/snap7_abort.cpp")
add_library(snap7::snap7 ALIAS snap7)
# The internal headers stay private: snap7_libmain.h declares the public C functions with C++
# references, which clashes with snap7.h in one translation unit.
target_include_directories(snap7 PRIVATE "${SNAP7_DIR}/src/core" "${SNAP7_DIR}/src/sys" "${SNAP7_DIR}/src/lib")
target_include_directories(snap7 SYSTEM PUBLIC "${SNAP7_DIR}/include" "${CMAKE_CURRENT_LIST_DIR}/snap7")
set_target_properties(snap7 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(snap7 PRIVATE -w)
target_link_libraries(snap7 PUBLIC Threads::Threads)
# The client is part of the product and is checked like our own code. The server is only the
# tests' S7 peer, and its request parsing reads misaligned words throughout: it keeps
# AddressSanitizer but not the undefined-behaviour checks.
velquor_sanitize(snap7)
if(VELQUOR_SANITIZE)
  set_source_files_properties("${SNAP7_DIR}/src/core/s7_server.cpp" "${SNAP7_DIR}/src/sys/snap_tcpsrvr.cpp"
    TARGET_DIRECTORY snap7 PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
