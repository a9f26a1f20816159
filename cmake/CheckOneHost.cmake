# The one-host check: no driver library or program carries a copy of the host layer; each
# imports it from libdustrel_host.so. Run as a test:
#   cmake -DNM=<nm> -DFILES=<file;file...> -P cmake/CheckOneHost.cmake
cmake_minimum_required(VERSION 3.25)
set(faults "")
foreach(file ${FILES})
  execute_process(COMMAND ${NM} -C --defined-only ${file} OUTPUT_VARIABLE symbols
    RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0)
    list(APPEND faults "${file}: cannot be read")
  elseif(symbols MATCHES " [TtDdBbRr] (Host_[A-Za-z_0-9]+)")
    list(APPEND faults "${file} defines ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "A copy of the host layer:\n  ${text}")
endif()
list(LENGTH FILES count)
message(STATUS "${count} files import the one host layer")
