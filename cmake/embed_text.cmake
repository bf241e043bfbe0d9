# Build step: writes OUT, a C++ file defining the std::string_view NAME in namespace velquor with
# the text of HTML, where the line '<script src="SCRIPT's file name"></script>' is replaced by
# the script inline, so that the served page is one self-contained document.
# Usage: cmake -DHTML=... -DSCRIPT=... -DNAME=... -DOUT=... -P embed_text.cmake
file(READ "${HTML}" _html)
file(READ "${SCRIPT}" _script)
get_filename_component(_script_name "${SCRIPT}" NAME)
set(_tag "<script src=\"${_script_name}\"></script>")
string(FIND "${_html}" "${_tag}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${HTML} does not load ${_script_name}")
endif()
string(REPLACE "${_tag}" "<script>\n${_script}</script>" _page "${_html}")
# Bytes, not a string literal: the page may hold any character sequence.
file(WRITE "${OUT}.in" "${_page}")
file(READ "${OUT}.in" _hex HEX)
file(REMOVE "${OUT}.in")
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${_script_name} and its page at build time; edit those.\n"
  "#include \"comms/servers/web_viewer_page.h\"\n\n"
  "namespace velquor {\nnamespace {\nconst char BYTES[] = {${_bytes}'\\0'};\n}  // namespace\n"
  "const std::string_view ${NAME}(BYTES, ${_size});\n}  // namespace velquor\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
