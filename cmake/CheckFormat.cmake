# The format check: every C++ file of the tree reads as clang-format 14 writes it with the
# repository's .clang-format. Run as a test:
#   cmake -DSOURCE_DIR=<source root> -DCLANG_FORMAT=<clang-format-14> -P cmake/CheckFormat.cmake
# `./build.sh format` rewrites the tree so.
cmake_minimum_required(VERSION 3.25)
set(folders contracts host platform util win cmm db eng drivers config tests tools cmake data)
set(patterns "")
foreach(folder ${folders})
  list(APPEND patterns ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
endforeach()
file(GLOB_RECURSE files ${patterns})
execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${files}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  string(REGEX MATCHALL "[^\n]*:[0-9]+:[0-9]+: error: code should be clang-formatted" lines
    "${errors}")
  set(faults "")
  foreach(line ${lines})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error: .*" "" file "${line}")
    list(APPEND faults ${file})
  endforeach()
  list(REMOVE_DUPLICATES faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Not formatted (run ./build.sh format):\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files are formatted")
