# Turns the numbered migrations (db/migrations/*.sql) into a C++ source that defines
# embedded::siteMigrations(), so the server carries them in itself.
# -DDIR=<migrations folder> -DOUT=<source to write>
file(GLOB files RELATIVE ${DIR} ${DIR}/*.sql)
list(SORT files)
set(body "")
set(index 0)
foreach(name ${files})
  file(READ ${DIR}/${name} content HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
  string(APPEND body "static const unsigned char m${index}[] = {${bytes} 0x00};\n")
  string(APPEND list "    data::migrationOf(\"${name}\", reinterpret_cast<const char*>(m${index})),\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from ${DIR}; do not edit.\n#include \"data/Migrations.h\"\nnamespace embedded {\n${body}std::vector<data::Migration> siteMigrations() {\n  return {\n${list}  };\n}\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
