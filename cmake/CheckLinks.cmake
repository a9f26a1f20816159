# The link-table check: counts the function slots of every link table (a struct named *Link,
# *Links, *Hooks or *Source in a layer's header), fails when a table is missing from the wiring point's
# one list of tables (Main_GetLinkTables), when the slots grow past the ceiling, or when the
# wiring point fills a slot with a lambda that does nothing (a module not written yet answers
# through a named stand-in in its owner's folder instead). Run as a test, or by hand to print
# the figures:
#   cmake -DSOURCE_DIR=<tree> -P cmake/CheckLinks.cmake
cmake_minimum_required(VERSION 3.25)
# Lower it as tables go; raise it only for a new call upward that cannot be a plain call.
set(ceiling 159)

file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/platform/src/*.h ${SOURCE_DIR}/util/src/*.h ${SOURCE_DIR}/cmm/src/*.h
  ${SOURCE_DIR}/db/src/*.h ${SOURCE_DIR}/eng/src/*.h ${SOURCE_DIR}/win/src/*.h)
list(SORT headers)
set(wiring_file ${SOURCE_DIR}/win/src/shell/wiring.cpp)
file(READ ${wiring_file} wiring)
string(REPLACE ";" "<semicolon>" wiring "${wiring}")
set(total 0)
set(faults "")
foreach(header ${headers})
  file(READ ${SOURCE_DIR}/${header} text)
  # Semicolons would split the matches, which are lists.
  string(REPLACE ";" "<semicolon>" text "${text}")
  # Each table's body: from "struct Name" to the first line that closes a struct.
  string(REGEX MATCHALL "\nstruct [A-Za-z0-9_]+(Link|Links|Hooks|Source)\n{[^}]*\n}<semicolon>" tables "${text}")
  foreach(table ${tables})
    string(REGEX MATCH "struct ([A-Za-z0-9_]+)" _ "${table}")
    set(name ${CMAKE_MATCH_1})
    string(REGEX REPLACE "//[^\n]*" "" body "${table}")
    # One slot per member that declares a function pointer (its parameters may hold more).
    string(REPLACE "<semicolon>" ";" members "${body}")
    set(count 0)
    foreach(member ${members})
      if(member MATCHES "\\(\\*[ ]*[A-Za-z0-9_]+\\)")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    math(EXPR total "${total} + ${count}")
    message(STATUS "${count} ${name} (${header})")
    string(FIND "${wiring}" "(\"${name}\"," at)
    if(at EQUAL -1)
      list(APPEND faults "${name} (${header}) is not in the wiring point's list of tables")
    endif()
  endforeach()
endforeach()
message(STATUS "${total} link slots in all")
if(total GREATER ceiling)
  list(APPEND faults "${total} link slots, more than the ceiling of ${ceiling}")
endif()
# A lambda whose body is empty or only returns a constant does nothing.
string(REGEX MATCHALL "\\)( -> [A-Za-z0-9_*:<> ]+)?[ \n]*{[ \n]*(return (0|1|nullptr|0u|\"\")<semicolon>)?[ \n]*}"
  idle "${wiring}")
foreach(lambda ${idle})
  string(REPLACE "\n" " " lambda "${lambda}")
  list(APPEND faults "the wiring point fills a slot with a lambda that does nothing: ${lambda}")
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Link tables:\n  ${text}")
endif()
