# The layers of the game, lowest first, and the folder of each. Read by the build (one library per
# layer, each linking only the layers below it) and by the include check (CheckLayers.cmake): a
# file may include headers of its own layer and of the layers below, never of a higher one.
#
# A file's folder is its layer: each layer is one folder pattern (`*` stands for any part of a
# file name, not for a folder), and a file that matches none belongs to no layer, which the
# include check reports. A new module goes into its layer's folder.

set(DUSTREL_LAYERS
  contracts host platform util cmm emath db eng content gameplay frontend multiplayer shell)

# Header-only records and helpers that cross the host's edge and the drivers' (byte order, the
# driver record, the string-table format): they include nothing of the project.
set(DUSTREL_LAYER_contracts contracts/*)
# The host layer: the only code with SDL2 and Linux headers, one shared library per process.
set(DUSTREL_LAYER_host host/*)
# The pieces of the Platform module that the utility library needs: settings access, message
# boxes, the timer service, and the window table and instance word the drivers are handed.
set(DUSTREL_LAYER_platform platform/src/*)
set(DUSTREL_LAYER_util util/src/*)
set(DUSTREL_LAYER_cmm cmm/src/*)
# The engine's math, which the world database already needs.
set(DUSTREL_LAYER_emath eng/src/math/*)
# The world records. The engine's slope planes read the hinge wall's and the sector's vertices,
# so they build here, in the engine's folder for this layer, with the texture record whose size
# aligns the walls' textures and the cels' run-length code the pixel collision test unpacks.
# The level files' line reader
# (db/src/levelline.*) is here too: the physics files are read with it.
set(DUSTREL_LAYER_db db/src/* eng/src/db/*)
set(DUSTREL_LAYER_eng eng/src/*)
set(DUSTREL_LAYER_content win/src/content/*)
set(DUSTREL_LAYER_gameplay win/src/gameplay/*)
set(DUSTREL_LAYER_frontend win/src/frontend/*)
set(DUSTREL_LAYER_multiplayer win/src/multiplayer/*)
set(DUSTREL_LAYER_shell win/src/shell/*)

# Code beside the game's stack, with the layers and sides each may include besides itself (a
# side listed here comes before the sides that reach it).
set(DUSTREL_SIDES drivercommon drivers config)
# The drivers' helper library: only the host and the shared records.
set(DUSTREL_SIDE_drivercommon drivers/common/*)
set(DUSTREL_SIDE_drivercommon_REACH host)
# Driver libraries: the host, the shared records and the helper library.
set(DUSTREL_SIDE_drivers drivers/*/*)
set(DUSTREL_SIDE_drivers_REACH host drivercommon)
# The drivers-configuration program: the host layer and the drivers' helper library (its dialog
# texts and string lookup); driver discovery of its own, since the utility library's needs the
# game's services.
set(DUSTREL_SIDE_config config/*)
set(DUSTREL_SIDE_config_REACH util drivercommon)

# Turns a layer's patterns into one regular expression over source-relative paths.
function(dustrel_layer_regex out)
  set(parts "")
  foreach(pattern ${ARGN})
    string(REPLACE "." "\\." pattern "${pattern}")
    string(REPLACE "*" "[^/]*" pattern "${pattern}")
    list(APPEND parts "${pattern}")
  endforeach()
  list(JOIN parts "|" joined)
  set(${out} "^(${joined})$" PARENT_SCOPE)
endfunction()

# Each layer's and side's expression, in the order a path is matched against them.
set(DUSTREL_GROUPS ${DUSTREL_LAYERS} ${DUSTREL_SIDES})
foreach(group ${DUSTREL_GROUPS})
  if(DEFINED DUSTREL_LAYER_${group})
    dustrel_layer_regex(DUSTREL_REGEX_${group} ${DUSTREL_LAYER_${group}})
  else()
    dustrel_layer_regex(DUSTREL_REGEX_${group} ${DUSTREL_SIDE_${group}})
  endif()
endforeach()

# The layer (or side) a source-relative path belongs to, empty when none.
function(dustrel_layer_of path out)
  foreach(group ${DUSTREL_GROUPS})
    if(path MATCHES "${DUSTREL_REGEX_${group}}")
      set(${out} ${group} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Links `target` with the highest layer its sources include, and so with what lies below it:
# a tool or benchmark gets only the layers it uses.
function(dustrel_link_used_layers target)
  set(highest -1)
  foreach(source ${ARGN})
    file(STRINGS ${source} lines REGEX "^#include \"")
    foreach(line ${lines})
      if(NOT line MATCHES "^#include \"([^\"]+)\"")
        continue()
      endif()
      dustrel_layer_of(${CMAKE_MATCH_1} layer)
      list(FIND DUSTREL_LAYERS "${layer}" index)
      if(index GREATER highest)
        set(highest ${index})
      endif()
    endforeach()
  endforeach()
  if(highest GREATER_EQUAL 0)
    list(GET DUSTREL_LAYERS ${highest} layer)
    target_link_libraries(${target} PRIVATE dustrel_${layer})
  endif()
endfunction()
