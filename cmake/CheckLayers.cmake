# The include check: every project header a file includes belongs to the file's own layer or to a
# lower one (cmake/Layers.cmake); a driver or the configuration program includes only the layers
# it may reach. Run as a test: cmake -DSOURCE_DIR=<source root> -P cmake/CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
endif()

# The layers a group may include, its own first.
foreach(group ${DUSTREL_LAYERS})
  list(FIND DUSTREL_LAYERS ${group} top)
  set(reach_${group} "")
  foreach(index RANGE ${top})
    list(GET DUSTREL_LAYERS ${index} lower)
    list(APPEND reach_${group} ${lower})
  endforeach()
endforeach()
foreach(group ${DUSTREL_SIDES})
  set(reach_${group} ${group})
  foreach(reach ${DUSTREL_SIDE_${group}_REACH})
    list(APPEND reach_${group} ${reach_${reach}})
  endforeach()
  list(REMOVE_DUPLICATES reach_${group})
endforeach()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/contracts/*.h ${SOURCE_DIR}/contracts/*.cpp
  ${SOURCE_DIR}/host/*.h ${SOURCE_DIR}/host/*.cpp
  ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp
  ${SOURCE_DIR}/util/*.h ${SOURCE_DIR}/util/*.cpp
  ${SOURCE_DIR}/win/*.h ${SOURCE_DIR}/win/*.cpp ${SOURCE_DIR}/win/*.def
  ${SOURCE_DIR}/cmm/*.h ${SOURCE_DIR}/cmm/*.cpp
  ${SOURCE_DIR}/db/*.h ${SOURCE_DIR}/db/*.cpp
  ${SOURCE_DIR}/eng/*.h ${SOURCE_DIR}/eng/*.cpp
  ${SOURCE_DIR}/drivers/*.h ${SOURCE_DIR}/drivers/*.cpp
  ${SOURCE_DIR}/config/*.h ${SOURCE_DIR}/config/*.cpp)

set(faults "")
set(checked 0)
foreach(file ${files})
  dustrel_layer_of(${file} group)
  if(NOT group)
    list(APPEND faults "${file} belongs to no layer")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(folder ${file} DIRECTORY)
  foreach(line ${lines})
    if(NOT line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(included ${CMAKE_MATCH_1})
    # A bare name is the includer's neighbour.
    if(NOT EXISTS ${SOURCE_DIR}/${included} AND EXISTS ${SOURCE_DIR}/${folder}/${included})
      set(included ${folder}/${included})
    endif()
    dustrel_layer_of(${included} target)
    if(NOT target)
      list(APPEND faults "${file} includes ${included}, which belongs to no layer")
    elseif(NOT target IN_LIST reach_${group})
      list(JOIN reach_${group} ", " allowed)
      list(APPEND faults
        "${file} (${group}) includes ${included} (${target}); ${group} may include ${allowed}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Layering faults:\n  ${text}")
endif()
message(STATUS "Layers hold: ${checked} files include only their own and lower layers")
