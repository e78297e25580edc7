# Lints the manual page with groff, renders it as man -l shows it, and checks
# it against the built command: its sections are there; SYNOPSIS and the
# usage message are what the command prints; OPTIONS holds an item for each
# option that --help lists, as --help writes it, and none besides; the log
# of the sample image is shown; and every example that runs dorvamp alone
# prints what the page says it does.
# Needs PAGE, SOURCE_DIR, WORK_DIR and DORVAMP.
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

set(sections NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" DIAGNOSTICS FILES NOTES EXAMPLES "SEE ALSO")
foreach(section IN LISTS sections)
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "the manual page has no ${section} section")
  endif()
endforeach()

# The text of one section of the rendered page, up to the next heading.
function(section_text out name)
  string(FIND "${page}" "\n${name}\n" at)
  string(SUBSTRING "${page}" ${at} -1 text)
  string(LENGTH "\n${name}\n" skip)
  string(SUBSTRING "${text}" ${skip} -1 text)
  if(text MATCHES "\n[A-Z][A-Z ]*\n")
    string(FIND "${text}" "${CMAKE_MATCH_0}" end)
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Fails unless the page shows text as a block of lines, each at one indent:
# the page's seven columns, or more inside an example.
function(expect_shown what text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  foreach(width RANGE 7 14)
    string(REPEAT " " ${width} indent)
    string(REPLACE "\n" "\n${indent}" block "${text}")
    string(FIND "${page}" "\n${indent}${block}\n" at)
    if(NOT at EQUAL -1)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the manual page does not show ${what} as the command prints it:\n${text}")
endfunction()

execute_process(COMMAND ${DORVAMP} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE usage)
if(NOT status EQUAL 1 OR NOT out STREQUAL "")
  message(FATAL_ERROR "dorvamp without an argument: status ${status}\n${out}")
endif()
expect_shown("the usage message" "${usage}")

execute_process(COMMAND ${DORVAMP} --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
if(NOT status EQUAL 0 OR NOT help MATCHES "^Usage: ([^\n]*)\n")
  message(FATAL_ERROR "dorvamp --help: status ${status}\n${help}")
endif()
set(synopsis_line "${CMAKE_MATCH_1}")
section_text(synopsis SYNOPSIS)
string(FIND "${synopsis}" "       ${synopsis_line}\n" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "SYNOPSIS is not the usage line of --help, ${synopsis_line}:\n${synopsis}")
endif()

# Each option as --help introduces it, such as "-d, --directory=DIR", and
# each item of OPTIONS: a line at the page's indent that begins with an
# option, its text on the next line or, for a short tag, after it.
set(option_form "(-[A-Za-z0-9], )?--[a-z0-9][a-z0-9-]*(=[A-Z]+)?")
string(REGEX MATCHALL "\n +${option_form}" helped "\n${help}")
list(TRANSFORM helped REPLACE "^\n +" "")
section_text(options OPTIONS)
string(REGEX MATCHALL "\n       ${option_form}( |\n)" items "${options}")
list(TRANSFORM items REPLACE "^\n       " "")
list(TRANSFORM items STRIP)
if(NOT helped)
  message(FATAL_ERROR "dorvamp --help lists no option:\n${help}")
endif()
foreach(option IN LISTS helped)
  list(FIND items "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "OPTIONS has no item \"${option}\", which dorvamp --help lists")
  endif()
endforeach()
foreach(item IN LISTS items)
  list(FIND helped "${item}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "OPTIONS has an item \"${item}\", which dorvamp --help does not list")
  endif()
endforeach()

unpack(${DORVAMP} ${WORK_DIR}/unpacked)
expect_shown("the log of the sample image" "${run_output}")

# The examples, run in order in a folder that holds the sample image. A
# command line of dorvamp alone, with nothing for a shell to do, is run with
# both streams in one; what the page shows under it at the same indent, up
# to the next command or blank line, is what it must print. The sample's
# texts end their lines with CR LF, which a page cannot show.
section_text(rest EXAMPLES)
string(APPEND rest "\n")  # a blank line after the last example
set(folder ${WORK_DIR}/examples)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
file(COPY_FILE ${SOURCE_DIR}/samples/sample.d88 ${folder}/sample.d88)
set(checked FALSE)
set(command "")
while(NOT rest STREQUAL "")
  # The next line, taken off the front of rest.
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    set(line "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" ${end} -1 rest)
  endif()
  if(NOT command STREQUAL "")
    string(FIND "${line}" "${indent}" at)
    if(at EQUAL 0 AND NOT line MATCHES "^ *\\$ ")
      string(LENGTH "${indent}" width)
      string(SUBSTRING "${line}" ${width} -1 shown)
      string(APPEND expected "${shown}\n")
      continue()
    endif()
    separate_arguments(arguments UNIX_COMMAND "${command}")
    execute_process(COMMAND ${DORVAMP} ${arguments} WORKING_DIRECTORY ${folder}
                    OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
    string(REPLACE "\r\n" "\n" printed "${printed}")
    if(NOT printed STREQUAL expected)
      message(FATAL_ERROR "the example\n  dorvamp ${command}\nprints\n${printed}but the manual page shows\n${expected}")
    endif()
    set(checked TRUE)
    set(command "")
  endif()
  if(line MATCHES "^( +)\\$ dorvamp ([^|&;<>()$`]*)$")
    set(indent "${CMAKE_MATCH_1}")
    set(command "${CMAKE_MATCH_2}")
    set(expected "")
  endif()
endwhile()
if(NOT checked)
  message(FATAL_ERROR "the manual page shows no example that runs dorvamp alone")
endif()
