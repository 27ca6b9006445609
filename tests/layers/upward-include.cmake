# The layer check passes a tree whose folders include only downwards and fails, naming the
# file, one where editor/ includes a header of server/.
# Run as: cmake -DCHECK=<scripts/check-layers.cmake> -DWORK=<scratch folder> -P upward-include.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/server/Module.h" "#pragma once\n#include \"front/Page.h\"\n")
file(WRITE "${WORK}/front/Page.h" "#pragma once\n#include \"editor/Window.h\"\n#include <string>\n")
file(WRITE "${WORK}/editor/Window.h" "#pragma once\n#include \"session/Module.h\"\n#include \"web/Form.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK} RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a tree that includes only downwards was refused:\n${output}")
endif()

file(WRITE "${WORK}/editor/Window.cpp" "#include \"editor/Window.h\"\n#include \"server/Module.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK} RESULT_VARIABLE result ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "editor/ including server/ passed the layer check")
endif()
if(NOT output MATCHES "editor/Window.cpp includes server/Module.h")
  message(FATAL_ERROR "the refusal does not name the include:\n${output}")
endif()
file(REMOVE_RECURSE "${WORK}")
