# dustrel_string_table(<target> <strings file>)
#
# Gives a library or program target its string table in the ELF section ".zavstr"
# (format in contracts/zavstr.h), read from the file without running the target's code.
#
# The strings file holds one string per line, `<id> "<text>"`, the text written as a C string
# literal (\" and \\ and the other C escapes work). Empty lines and lines starting with '#' are
# ignored; any other line stops the configuration with an error.
function(dustrel_string_table target file)
  get_filename_component(file "${file}" ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" content)
  string(REPLACE "\r" "" content "${content}")
  # Split into lines without letting ';' in a text split a CMake list.
  string(REPLACE ";" "\\;" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(entries "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)[ \t]+(\"([^\"\\\\]|\\\\.)*\")$")
      message(FATAL_ERROR "${file}:${number}: expected <id> \"<text>\", got: ${line}")
    endif()
    string(APPEND entries "    {${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}},\n")
  endforeach()
  if(entries STREQUAL "")
    message(FATAL_ERROR "${file}: no strings")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_zavstr.cpp")
  set(text "// Generated from ${file}; edit that file instead.\n#include \"contracts/zavstr.h\"\n\nnamespace\n{\nconstexpr ZavStrEntry zavstr_entries[] = {\n${entries}};\nconstexpr size_t zavstr_bytes = ZavStr_TableBytes(zavstr_entries);\n__attribute__((section(\".zavstr\"), used)) const std::array<uint8_t, zavstr_bytes> zavstr_table =\n    ZavStr_Build<zavstr_bytes>(zavstr_entries);\n} // namespace\n")
  # Rewrite only when it changed, so an unchanged table does not rebuild the target.
  if(EXISTS "${out}")
    file(READ "${out}" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out}" "${text}")
  endif()
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
