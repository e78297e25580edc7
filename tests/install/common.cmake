# Steps shared by the scripts of this folder, run with cmake -P. The caller
# passes SOURCE_DIR, BUILD_DIR, WORK_DIR, DORVAMP (the built command), VERSION
# (the project's) and the toolchain of the build: GENERATOR, CXX, CXX_FLAGS,
# LINKER_FLAGS, BUILD_TYPE.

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

# Builds the consumer program against the reader library installed under
# prefix twice, as its users would: as a CMake project that finds the
# D88Reader package, and with one compiler call given the flags of
# pkg-config --cflags --libs d88reader, from the .pc file in pc_dir. A
# package unpacked into a folder names /usr, not where it lies: sysroot is
# that folder then, and empty for a tree installed where it is used. Each
# build must list the files that the command unpacks.
function(check_consumer prefix pc_dir sysroot)
  find_program(pkg_config pkg-config)
  if(NOT pkg_config)
    message(FATAL_ERROR "pkg-config is missing: install the Debian package pkgconf")
  endif()
  set(consumer ${SOURCE_DIR}/tests/install/consumer)
  set(build ${WORK_DIR}/consumer)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${consumer} -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  run(${CMAKE_COMMAND} --build ${build})

  # Only the .pc file under test is seen: PKG_CONFIG_LIBDIR replaces the
  # system's folders. The flags of /usr, which pkg-config leaves out as the
  # compiler's own, are kept, as they point into sysroot.
  set(pc_env ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH PKG_CONFIG_LIBDIR=${pc_dir}
      PKG_CONFIG_SYSROOT_DIR=${sysroot} PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1)
  run(${pc_env} ${pkg_config} --modversion d88reader)
  if(NOT run_output STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config gives d88reader version ${run_output}not ${VERSION}")
  endif()
  run(${pc_env} ${pkg_config} --cflags --libs d88reader)
  string(STRIP "${run_output}" pc_flags)
  set(include_dir ${prefix}/include)
  cmake_path(GET pc_dir PARENT_PATH lib_dir)
  if(NOT pc_flags STREQUAL "-I${include_dir} -L${lib_dir} -ld88reader")
    message(FATAL_ERROR "pkg-config --cflags --libs d88reader: ${pc_flags}")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  run(${CXX} -std=c++20 ${cxx_flags} ${consumer}/list_files.cpp ${pc_flags} -o ${build}/list_files_pc)

  unpack(${DORVAMP} ${WORK_DIR}/expected)
  string(REGEX MATCHALL "cutting \\.\\.\\. [^ ]*" logged "${run_output}")
  list(TRANSFORM logged REPLACE "^cutting \\.\\.\\. " "")
  list(JOIN logged "\n" logged)
  foreach(program IN ITEMS list_files list_files_pc)
    run(${build}/${program} ${SOURCE_DIR}/samples/sample.d88)
    if(NOT "${run_output}" STREQUAL "${logged}\n")
      message(FATAL_ERROR "the consumer ${program} listed\n${run_output}but dorvamp unpacked\n${logged}")
    endif()
  endforeach()
endfunction()

# Checks that the installed manual page, gzipped, is the page of the source
# tree with the project's version on its .TH line.
function(check_installed_page gzipped)
  find_program(gzip gzip REQUIRED)
  run(${gzip} -dc ${gzipped})
  set(page "${run_output}")
  file(READ ${SOURCE_DIR}/man/dorvamp.1 source)
  string(REGEX REPLACE "^(\\.TH [^\n]*\"dorvamp )[^\"\n]*\"" "\\1${VERSION}\"" expected "${source}")
  if(NOT page MATCHES "^\\.TH DORVAMP 1 [^\n]*\"dorvamp ${VERSION}\"")
    string(REGEX MATCH "^[^\n]*" heading "${page}")
    message(FATAL_ERROR "${gzipped} begins ${heading}, not with the version ${VERSION}")
  elseif(NOT page STREQUAL expected)
    message(FATAL_ERROR "${gzipped} is not man/dorvamp.1 of the source tree")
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

# Checks that the installed command is of the project's version and unpacks
# the sample as the built one does: the same log and the same files with the
# same bytes.
function(check_installed_command dorvamp)
  run(${dorvamp} --version)
  if(NOT run_output STREQUAL "dorvamp ${VERSION}\n")
    message(FATAL_ERROR "${dorvamp} --version: ${run_output}")
  endif()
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
