# Checks that every folder of sources includes only its own and the folders
# below it. The core's layers count as folders of their own:
#   net < dde < core/model < core/files < core/exec < core/objects
#       < core/server < core/system
# and above the core the libraries (io, client, vfsm, diagram, history) and the
# programs (runtime, tools, monitor, web, lab, historian). No program folder
# includes another program's; what programs share lives in a library folder (client code in
# client/). Test sources (names containing "test") and the folders of tests,
# benchmarks and fuzz harnesses may include anything. A folder with sources
# but without a rule below fails the check, so a new folder gets one. Run as
#   cmake -DSOURCE_DIR=<source> -P check_layers.cmake
set(core_all core/model core/files core/exec core/objects core/server core/system)
# Folder and the folders it may include besides itself.
set(rule_net "")
set(rule_dde net)
set(rule_core/model net)
set(rule_core/files net core/model)
set(rule_core/exec net core/model core/files)
set(rule_core/objects net core/model core/files core/exec)
set(rule_core/server net dde core/model core/files core/exec core/objects)
set(rule_core/system net dde core/model core/files core/exec core/objects core/server)
set(rule_io net ${core_all})
set(rule_client net core/model)
# runnoch-diagram's drawing library; runnoch-web draws with it.
# The readable language of VFSM types; it reads the monitor's own type
# through the monitor's state-machine reader (runnoch_monitor_fsm).
set(rule_vfsm net monitor ${core_all})
set(rule_diagram net vfsm ${core_all})
# The historian's store and its reading: runnoch-historian writes it,
# runnoch-web draws trends from it.
set(rule_history net core/model)
set(rule_historian net client history ${core_all})
set(rule_runtime net dde io ${core_all})
set(rule_tools net dde io client ${core_all})
set(rule_monitor net client ${core_all})
set(rule_web net client diagram vfsm history ${core_all})
set(rule_lab net io ${core_all})
set(free_folders tests bench fuzz)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.cc)
set(failures "")
set(folders_seen "")
foreach(source ${sources})
  # Build trees and other checkouts inside the source tree are not sources.
  if(source MATCHES "^(build[^/]*|\\.[^/]*)/")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" top "${source}")
  if(NOT source MATCHES "/")
    continue()
  endif()
  list(FIND free_folders ${top} free)
  get_filename_component(name ${source} NAME)
  if(free GREATER -1 OR name MATCHES "test")
    continue()
  endif()
  set(folder ${top})
  if(top STREQUAL "core")
    string(REGEX MATCH "^core/[^/]+" folder "${source}")
  endif()
  if(NOT DEFINED rule_${folder})
    list(APPEND failures "${source}: the folder ${folder} has no rule in cmake/check_layers.cmake")
    continue()
  endif()
  list(APPEND folders_seen ${folder})
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"[a-z_]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used "${line}")
    if(used STREQUAL "core")
      string(REGEX REPLACE "^#include \"(core/[a-z_]+)/.*" "\\1" used "${line}")
    endif()
    if(used STREQUAL folder)
      continue()
    endif()
    list(FIND rule_${folder} ${used} allowed)
    if(allowed EQUAL -1)
      list(APPEND failures "${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "a folder includes one it may not:\n  ${text}")
endif()
list(REMOVE_DUPLICATES folders_seen)
list(LENGTH folders_seen count)
message(STATUS "${count} folders include only their own and the folders below them")
