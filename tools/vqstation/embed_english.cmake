# Writes a C++ source holding res/lang/English.txt as a byte array.
#   cmake -DINPUT=English.txt -DOUTPUT=out.cpp -P embed_english.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from res/lang/English.txt by tools/vqstation/embed_english.cmake. Do not edit.\n"
  "#include <cstddef>\n#include <cstdint>\n\n"
  "namespace station {\n"
  "extern const std::uint8_t kEnglishText[];\nextern const std::size_t kEnglishTextSize;\n"
  "const std::uint8_t kEnglishText[] = {${bytes}};\n"
  "const std::size_t kEnglishTextSize = sizeof kEnglishText;\n"
  "}  // namespace station\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
