# Turns the readers' page templates (reader/templates/*.mustache) and their stylesheet
# (*.css) into a C++ source that defines embedded::readerTemplates(), each by its name
# without ".mustache" ("page", "reader.css").
# -DDIR=<templates folder> -DOUT=<source to write>
file(GLOB files RELATIVE ${DIR} ${DIR}/*.mustache ${DIR}/*.css)
list(SORT files)
set(body "")
set(list "")
set(index 0)
foreach(name ${files})
  file(READ ${DIR}/${name} content HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
  string(REGEX REPLACE "\\.mustache$" "" key "${name}")
  string(APPEND body "static const unsigned char t${index}[] = {${bytes} 0x00};\n")
  string(APPEND list "    {\"${key}\", reinterpret_cast<const char*>(t${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from ${DIR}; do not edit.\n#include <map>\n#include <string>\nnamespace embedded {\n${body}std::map<std::string, std::string> readerTemplates() {\n  return {\n${list}  };\n}\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
