# Writes OUT, a C++ source defining one std::string_view per asset file, its bytes as numbers so
# that no character of a file can end the literal early.
#   cmake -DOUT=file.cc -DNAMESPACE=ns -DASSETS="kName=path|kOther=path" -P embed_assets.cmake
set(source "// Made from the asset files at build time; edit those, not this.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" entries "${ASSETS}")
foreach(entry ${entries})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND source "static const char ${name}Bytes[] = {${bytes}0};\n")
  string(APPEND source "extern const std::string_view ${name}(${name}Bytes, ${size});\n")
endforeach()
string(APPEND source "\n}  // namespace ${NAMESPACE}\n")
# Only a change rewrites the file, so that nothing recompiles for nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL source)
  file(WRITE "${OUT}" "${source}")
endif()
