# Lints the manual page with groff, renders it as man -l shows it, and checks
# that its sections are there and that what it quotes of the command is what
# the built command prints: the usage message and, in EXAMPLES, the log of
# the sample image. Needs PAGE, SOURCE_DIR, WORK_DIR and DORVAMP.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

foreach(tool IN ITEMS groff man)
  find_program(${tool}_path ${tool})
  if(NOT ${tool}_path)
    message(FATAL_ERROR "${tool} is missing: install the Debian packages groff-base and man-db")
  endif()
endforeach()

# groff exits 0 on warnings, so anything on standard error fails the test.
foreach(device IN ITEMS ps ascii utf8)
  execute_process(COMMAND ${groff_path} -man -ww -z -T${device} ${PAGE}
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff -man -ww -z -T${device} ${PAGE}: ${status}\n${err}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=80 ${man_path} --warnings -l ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR page STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE}: ${status}\n${err}")
endif()

foreach(section IN ITEMS NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" DIAGNOSTICS FILES NOTES EXAMPLES)
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "the manual page has no ${section} section")
  endif()
endforeach()

execute_process(COMMAND ${DORVAMP} RESULT_VARIABLE status ERROR_VARIABLE usage)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "dorvamp without an argument: status ${status}")
endif()
string(STRIP "${usage}" usage)
unpack(${DORVAMP} ${WORK_DIR}/unpacked)
string(REGEX REPLACE "\n$" "" log "${run_output}")
string(REPLACE "\n" ";" log "${log}")
foreach(line IN LISTS log ITEMS "${usage}")
  string(FIND "${page}" "       ${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not show, as the command prints it:\n${line}")
  endif()
endforeach()
