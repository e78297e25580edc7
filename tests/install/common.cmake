# Steps shared by the scripts of this folder, run with cmake -P. The caller
# passes SOURCE_DIR, BUILD_DIR, WORK_DIR, DORVAMP (the built command) and the
# toolchain of the build: GENERATOR, CXX, CXX_FLAGS, LINKER_FLAGS, BUILD_TYPE.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${status}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Fails unless the files under root, as paths relative to it, are exactly
# those in the list of regular expressions that follows.
function(expect_files what root)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  expect_list("${what}" "${found}" ${ARGN})
endfunction()

function(expect_list what found)
  set(missing ${ARGN})
  set(extra)
  foreach(path IN LISTS found)
    set(matched FALSE)
    foreach(pattern IN LISTS missing)
      if(path MATCHES "^${pattern}$")
        list(REMOVE_ITEM missing "${pattern}")
        set(matched TRUE)
        break()
      endif()
    endforeach()
    if(NOT matched)
      list(APPEND extra ${path})
    endif()
  endforeach()
  if(missing OR extra)
    message(FATAL_ERROR "${what}: missing ${missing}; not expected ${extra}")
  endif()
endfunction()

# The public headers of the reader library, which are installed and no
# others, as regular expressions of their paths under the folder dir.
function(reader_headers out dir)
  file(GLOB names RELATIVE ${SOURCE_DIR}/reader/include/d88reader ${SOURCE_DIR}/reader/include/d88reader/*.h)
  list(TRANSFORM names REPLACE "[.]h$" "[.]h")
  list(TRANSFORM names PREPEND "${dir}/")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Builds the consumer project against the reader package found under prefix
# and checks that it lists the files that the command unpacks.
function(check_consumer prefix)
  set(build ${WORK_DIR}/consumer)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  run(${CMAKE_COMMAND} --build ${build})
  run(${build}/list_files ${SOURCE_DIR}/samples/sample.d88)
  set(listed "${run_output}")
  unpack(${DORVAMP} ${WORK_DIR}/expected)
  string(REGEX MATCHALL "cutting \\.\\.\\. [^ ]*" logged "${run_output}")
  list(TRANSFORM logged REPLACE "^cutting \\.\\.\\. " "")
  list(JOIN logged "\n" logged)
  if(NOT "${listed}" STREQUAL "${logged}\n")
    message(FATAL_ERROR "the consumer listed\n${listed}but dorvamp unpacked\n${logged}")
  endif()
endfunction()

# Runs a dorvamp on the sample image in an empty folder dir; run_output is
# its log.
function(unpack dorvamp dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${dorvamp} ${SOURCE_DIR}/samples/sample.d88 WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR out STREQUAL "")
    message(FATAL_ERROR "${dorvamp} on the sample: status ${status}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Checks that the installed command unpacks the sample as the built one does:
# the same log and the same files with the same bytes.
function(check_installed_command dorvamp)
  unpack(${DORVAMP} ${WORK_DIR}/expected)
  set(expected_log "${run_output}")
  unpack(${dorvamp} ${WORK_DIR}/unpacked)
  if(NOT run_output STREQUAL expected_log)
    message(FATAL_ERROR "${dorvamp} logged\n${run_output}instead of\n${expected_log}")
  endif()
  file(GLOB expected RELATIVE ${WORK_DIR}/expected ${WORK_DIR}/expected/*)
  file(GLOB got RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${dorvamp} wrote ${got} instead of ${expected}")
  endif()
  foreach(name IN LISTS expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/expected/${name} ${WORK_DIR}/unpacked/${name}
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${dorvamp} wrote ${name} differently")
    endif()
  endforeach()
endfunction()
