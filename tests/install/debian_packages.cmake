# Builds the Debian packages as they are shipped: an optimised build of the
# package preset of its own, for /usr, and cpack. Checks their control
# fields, their file lists with dpkg-deb and their contents with lintian,
# which must find no error and no warning; then unpacks them into a folder
# and uses what they hold: the consumer project against the reader package,
# and the command on the sample image. Also needs CPACK.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# Each found as the variable of its name with _ for -, e.g. dpkg_deb.
foreach(tool IN ITEMS dpkg-deb dpkg-architecture dpkg-parsechangelog lintian)
  string(MAKE_C_IDENTIFIER ${tool} var)
  find_program(${var} ${tool})
  if(NOT ${var})
    message(FATAL_ERROR "${tool} is missing: install the Debian packages dpkg-dev and lintian")
  endif()
endforeach()

# The packages are of the project's version, with the revision of the
# changelog they carry.
run(${dpkg_parsechangelog} -l ${SOURCE_DIR}/cmake/debian/changelog -S Version)
if(NOT run_output STREQUAL "${VERSION}-1\n")
  message(FATAL_ERROR "the newest entry of cmake/debian/changelog is ${run_output}not ${VERSION}-1")
endif()
run(${dpkg_architecture} -qDEB_HOST_ARCH)
string(STRIP "${run_output}" arch)
run(${dpkg_architecture} -qDEB_HOST_MULTIARCH)
string(STRIP "${run_output}" multiarch)

set(build ${WORK_DIR}/build)
set(out ${WORK_DIR}/packages)
file(REMOVE_RECURSE ${build} ${out})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset package -B ${build} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${build} --parallel 2)
run(${CPACK} --config ${build}/CPackConfig.cmake -B ${out})

file(GLOB debs RELATIVE ${out} ${out}/*.deb)
expect_list("packages built" "${debs}" "dorvamp_${VERSION}-1_${arch}[.]deb"
  "libd88reader-dev_${VERSION}-1_${arch}[.]deb")

# Each package: the packages it must depend on, and the files it holds with
# their modes and owners, as dpkg-deb -c lists them.
reader_headers(headers "-rw-r--r-- root/root ./usr/include/d88reader")
set(lib ./usr/lib/${multiarch})
set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${root})
foreach(deb IN LISTS debs)
  set(deb ${out}/${deb})
  run(${dpkg_deb} -f ${deb} Package)
  string(STRIP "${run_output}" name)
  set(doc "./usr/share/doc/${name}")
  if(name STREQUAL "dorvamp")
    # The command links the C and C++ runtimes, zlib and Nettle.
    set(depends libc6 "libstdc[+][+]6" zlib1g libnettle8)
    set(files
      "-rwxr-xr-x root/root ./usr/bin/dorvamp"
      "-rw-r--r-- root/root ./usr/share/man/man1/dorvamp[.]1[.]gz"
      "-rw-r--r-- root/root ./usr/share/bash-completion/completions/dorvamp")
  else()
    set(depends)
    set(files
      ${headers}
      "-rw-r--r-- root/root ${lib}/libd88reader[.]a"
      "-rw-r--r-- root/root ${lib}/pkgconfig/d88reader[.]pc"
      "-rw-r--r-- root/root ${lib}/cmake/D88Reader/D88ReaderConfig[.]cmake"
      "-rw-r--r-- root/root ${lib}/cmake/D88Reader/D88ReaderConfigVersion[.]cmake"
      "-rw-r--r-- root/root ${lib}/cmake/D88Reader/D88ReaderTargets[.]cmake"
      "-rw-r--r-- root/root ${lib}/cmake/D88Reader/D88ReaderTargets-[a-z]+[.]cmake")
  endif()
  list(APPEND files "-rw-r--r-- root/root ${doc}/copyright" "-rw-r--r-- root/root ${doc}/changelog[.]Debian[.]gz")

  run(${dpkg_deb} -f ${deb} Version Depends)
  if(NOT run_output MATCHES "^Version: ${VERSION}-1\n")
    message(FATAL_ERROR "${deb}: control fields\n${run_output}")
  endif()
  foreach(needed IN LISTS depends)
    if(NOT run_output MATCHES "(Depends: |, )${needed}( |,|\n)")
      message(FATAL_ERROR "${deb} does not depend on ${needed}:\n${run_output}")
    endif()
  endforeach()

  # "mode owner size date time path": directories, ending in /, are left out.
  run(${dpkg_deb} -c ${deb})
  string(REGEX REPLACE "\n$" "" listing "${run_output}")
  string(REPLACE "\n" ";" listing "${listing}")
  set(listed)
  foreach(line IN LISTS listing)
    if(NOT line MATCHES "/$")
      string(REGEX REPLACE "^([^ ]+) +([^ ]+) +[0-9]+ +[^ ]+ +[^ ]+ +" "\\1 \\2 " line "${line}")
      list(APPEND listed "${line}")
    endif()
  endforeach()
  expect_list("dpkg-deb -c ${deb}" "${listed}" ${files})
  run(${dpkg_deb} -x ${deb} ${root})
endforeach()

# Informational and pedantic tags are shown but pass, except those of a
# binary built without the usual hardening.
list(TRANSFORM debs PREPEND ${out}/)
run(${lintian} --fail-on error,warning --display-info --pedantic --tag-display-limit 0 ${debs})
if(run_output MATCHES "hardening-")
  message(FATAL_ERROR "lintian finds the command built without hardening:\n${run_output}")
elseif(NOT run_output STREQUAL "")
  message(STATUS "lintian:\n${run_output}")
endif()

check_consumer(${root}/usr ${root}/usr/lib/${multiarch}/pkgconfig ${root})
check_installed_command(${root}/usr/bin/dorvamp)
check_installed_page(${root}/usr/share/man/man1/dorvamp.1.gz)
