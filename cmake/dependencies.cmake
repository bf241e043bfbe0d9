# Every dependency of the house, found once here; libraries link the imported targets they need.
# scripts/setup installs all of them; nothing is downloaded at build time.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog 1.10 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus>=3.1)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(libssh 0.10 REQUIRED)
find_package(pugixml 1.13 REQUIRED)
find_package(BISON 3.8 REQUIRED)
find_package(FLEX 2.6 REQUIRED)

# FreeTDS db-lib ships neither a CMake config nor a .pc file.
find_path(SYBDB_INCLUDE_DIR sybdb.h REQUIRED)
find_library(SYBDB_LIBRARY sybdb REQUIRED)
if(NOT TARGET FreeTDS::sybdb)
  add_library(FreeTDS::sybdb UNKNOWN IMPORTED)
  set_target_properties(FreeTDS::sybdb PROPERTIES
    IMPORTED_LOCATION "${SYBDB_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${SYBDB_INCLUDE_DIR}")
endif()

# Boost 1.74's Asio misses an include of <utility> under C++20 with g++ 12.
add_library(velquor_asio INTERFACE)
target_link_libraries(velquor_asio INTERFACE Boost::headers Threads::Threads)
target_compile_options(velquor_asio INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-include utility>)

# Stack traces with file and line (libbacktrace reads the DWARF of RelWithDebInfo builds).
find_library(BOOST_STACKTRACE_BACKTRACE_LIBRARY boost_stacktrace_backtrace REQUIRED)
add_library(velquor_stacktrace INTERFACE)
target_link_libraries(velquor_stacktrace INTERFACE Boost::headers ${BOOST_STACKTRACE_BACKTRACE_LIBRARY} ${CMAKE_DL_LIBS})
target_compile_definitions(velquor_stacktrace INTERFACE BOOST_STACKTRACE_LINK BOOST_STACKTRACE_USE_BACKTRACE)

# Vision. Name the components: without them OpenCV lists highgui, which loads Qt 5.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc imgcodecs videoio objdetect)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)

include(cmake/snap7.cmake)

# The machine-code tier of the ST engine: LLVM's ORC JIT from Debian's llvm-15-dev, linked
# privately into velquor_logic (src/logic/jit/), so no other target sees LLVM's headers. The
# shared libLLVM is used: the static component libraries would add minutes to every link.
find_package(LLVM 15 CONFIG QUIET PATHS /usr/lib/llvm-15/lib/cmake/llvm NO_DEFAULT_PATH)
if(NOT LLVM_FOUND)
  find_package(LLVM 15 CONFIG QUIET)
endif()
if(LLVM_FOUND AND TARGET LLVM)
  set(_velquor_st_jit_default ON)
else()
  set(_velquor_st_jit_default OFF)
endif()
option(VELQUOR_ST_JIT "Compile ST routines to machine code with LLVM (interpreter only when OFF)" ${_velquor_st_jit_default})
if(VELQUOR_ST_JIT AND NOT (LLVM_FOUND AND TARGET LLVM))
  message(FATAL_ERROR "VELQUOR_ST_JIT needs LLVM 15 (Debian: llvm-15-dev)")
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Svg SvgWidgets Test)
find_package(Qt6 6.4 QUIET COMPONENTS WebEngineWidgets)

if(VELQUOR_BUILD_TESTS)
  find_package(GTest 1.12 REQUIRED)
endif()
if(VELQUOR_BUILD_BENCH)
  find_package(benchmark 1.7 REQUIRED)
endif()

# Debian's python3 sees Debian's python packages (pymodbus, openpyxl); a python3 earlier on PATH
# may not.
find_program(VELQUOR_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VELQUOR_PYTHON)
  find_program(VELQUOR_PYTHON NAMES python3 REQUIRED)
endif()
