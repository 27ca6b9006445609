# Turns a text file (IN, followed by MORE when given) into a C++ source that defines
# `const char* SYMBOL`.
file(READ ${IN} content HEX)
if(DEFINED MORE)
  file(READ ${MORE} more HEX)
  string(APPEND content "${more}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\nnamespace embedded {\nstatic const unsigned char data[] = {${bytes} 0x00};\nextern const char* const ${SYMBOL} = reinterpret_cast<const char*>(data);\n}\n")
