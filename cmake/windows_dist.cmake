# Compiles one program of this tree for Windows into a standalone folder. The studio's Windows
# build runs it as
#   cmake -DVELQUOR_ENTRY=<entry> -DVELQUOR_COMPANY=... -DVELQUOR_PRODUCT=... -DVELQUOR_VERSION=...
#         -DVELQUOR_ICON=<relative to the root> -DVELQUOR_OUT_DIR=<dist> -DVCPKG_ROOT=... -P cmake/windows_dist.cmake
# and gets <dist>/<stem>.dist/<stem>.exe with Qt's libraries and plug-ins beside it. <stem>.build
# keeps the compiled objects between builds. Nothing is downloaded: vcpkg must already hold the
# libraries of windows_build_packages.txt.
cmake_minimum_required(VERSION 3.25)
foreach(var VELQUOR_ENTRY VELQUOR_COMPANY VELQUOR_PRODUCT VELQUOR_VERSION VELQUOR_ICON VELQUOR_OUT_DIR VCPKG_ROOT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
get_filename_component(_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
get_filename_component(_stem "${VELQUOR_ENTRY}" NAME_WE)
if(_stem STREQUAL "main")
  set(_target velquor-studio)
else()
  set(_target "${_stem}")
endif()
set(_build "${VELQUOR_OUT_DIR}/${_stem}.build")
set(_dist "${VELQUOR_OUT_DIR}/${_stem}.dist")

# Windows keeps a version as four numbers: "1.20.517" is 1,20,517,0.
string(REPLACE "." "," _numbers "${VELQUOR_VERSION}")
string(REGEX MATCHALL "," _commas "${_numbers}")
list(LENGTH _commas _n)
while(_n LESS 3)
  string(APPEND _numbers ",0")
  math(EXPR _n "${_n} + 1")
endwhile()
file(MAKE_DIRECTORY "${_build}")
file(WRITE "${_build}/version.rc" "1 ICON \"${_root}/${VELQUOR_ICON}\"
1 VERSIONINFO
FILEVERSION ${_numbers}
PRODUCTVERSION ${_numbers}
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"CompanyName\", \"${VELQUOR_COMPANY}\"
      VALUE \"ProductName\", \"${VELQUOR_PRODUCT}\"
      VALUE \"FileDescription\", \"${VELQUOR_PRODUCT}\"
      VALUE \"FileVersion\", \"${VELQUOR_VERSION}\"
      VALUE \"ProductVersion\", \"${VELQUOR_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${_root}" -B "${_build}" -A x64
                        "-DCMAKE_TOOLCHAIN_FILE=${VCPKG_ROOT}/scripts/buildsystems/vcpkg.cmake"
                        -DVCPKG_MANIFEST_MODE=OFF -DVELQUOR_DISTRIBUTED_BUILD=ON -DVELQUOR_BUILD_TESTS=OFF
                        -DVELQUOR_BUILD_BENCH=OFF "-DVELQUOR_WINDOWS_RC=${_build}/version.rc"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${_build}" --config Release --target "${_target}"
                COMMAND_ERROR_IS_FATAL ANY)

file(REMOVE_RECURSE "${_dist}")
file(MAKE_DIRECTORY "${_dist}")
file(COPY_FILE "${_build}/Release/${_target}.exe" "${_dist}/${_stem}.exe")
# The camera's image module, opened on first use, goes beside the program.
if(EXISTS "${_build}/Release/velquor_vision_module.dll")
  file(COPY_FILE "${_build}/Release/velquor_vision_module.dll" "${_dist}/velquor_vision_module.dll")
endif()
find_program(_windeployqt windeployqt HINTS "${VCPKG_ROOT}/installed/x64-windows/tools/Qt6/bin" REQUIRED)
execute_process(COMMAND "${_windeployqt}" --release --no-translations "${_dist}/${_stem}.exe"
                COMMAND_ERROR_IS_FATAL ANY)
