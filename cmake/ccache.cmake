# ccache when present. The base dir makes the source paths relative and the compile folder is not
# hashed, so a fresh clone in another folder still hits the cache. With precompiled headers ccache
# hashes the .gch itself; the two further sloppiness settings are the ones it needs to cache
# compiles that use one (no file here uses __DATE__ or __TIME__).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_ccache_launcher "${CMAKE_COMMAND}" -E env
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" "CCACHE_NOHASHDIR=true" "CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,pch_defines,time_macros"
      "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache_launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache_launcher})
endif()
