# Fails when a folder of the server includes a header of a folder it may not depend on.
# Dependencies run one way:
#   server -> front -> editor -> session -> web, data;  editor -> imaging;  data, imaging -> settings
#   front -> reader -> web, data, settings
# web/ is the page framework and stands on its own.
# Run as: cmake -DROOT=<source folder> -P scripts/check-layers.cmake
cmake_minimum_required(VERSION 3.20)
set(allowed_settings "settings")
set(allowed_data "data;settings")
set(allowed_imaging "imaging;settings")
set(allowed_web "web")
set(allowed_session "session;web;data;settings")
set(allowed_editor "editor;session;web;data;imaging;settings")
set(allowed_reader "reader;web;data;settings")
set(allowed_front "front;reader;editor;session;web;data;settings")
set(allowed_server "server;front;reader;editor;session;web;data;imaging;settings")

set(faults "")
foreach(folder settings data imaging web session editor reader front server)
  file(GLOB sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      string(FIND "${header}" "/" slash)
      if(slash EQUAL -1)
        continue()
      endif()
      string(SUBSTRING "${header}" 0 ${slash} target)
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        string(APPEND faults "  ${shown} includes ${header}: ${folder}/ may include only ${allowed_${folder}}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes against the direction of the layers:\n${faults}")
endif()
