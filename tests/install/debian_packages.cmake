# Builds the Debian packages with CPack, checks their control fields and
# file lists with dpkg-deb, then unpacks them into a folder and uses what
# they hold: the consumer project against the reader package, and the
# command on the sample image. Also needs CPACK, CONFIG and VERSION.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message(FATAL_ERROR "dpkg-deb is missing: install the Debian package dpkg")
endif()

set(out ${WORK_DIR}/packages)
file(REMOVE_RECURSE ${out})
set(config)
if(CONFIG)
  set(config -C ${CONFIG})
endif()
run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake ${config} -B ${out})

file(GLOB debs RELATIVE ${out} ${out}/*.deb)
expect_list("packages built" "${debs}" "dorvamp_${VERSION}-1_[a-z0-9]+[.]deb"
  "libd88reader-dev_${VERSION}-1_[a-z0-9]+[.]deb")

# Each package: the packages it must depend on, and the files it holds with
# their modes and owners, as dpkg-deb -c lists them.
reader_headers(headers "-rw-r--r-- root/root ./usr/include/d88reader")
set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${root})
foreach(deb IN LISTS debs)
  set(deb ${out}/${deb})
  run(${DPKG_DEB} -f ${deb} Package)
  string(STRIP "${run_output}" name)
  if(name STREQUAL "dorvamp")
    set(depends libc6 "libstdc[+][+]6")
    set(files
      "-rwxr-xr-x root/root ./usr/bin/dorvamp"
      "-rw-r--r-- root/root ./usr/share/man/man1/dorvamp[.]1")
  else()
    set(depends)
    set(files
      ${headers}
      "-rw-r--r-- root/root ./usr/lib/libd88reader[.]a"
      "-rw-r--r-- root/root ./usr/lib/cmake/D88Reader/D88ReaderConfig[.]cmake"
      "-rw-r--r-- root/root ./usr/lib/cmake/D88Reader/D88ReaderConfigVersion[.]cmake"
      "-rw-r--r-- root/root ./usr/lib/cmake/D88Reader/D88ReaderTargets[.]cmake"
      "-rw-r--r-- root/root ./usr/lib/cmake/D88Reader/D88ReaderTargets-[a-z]+[.]cmake")
  endif()

  run(${DPKG_DEB} -f ${deb} Version Depends)
  if(NOT run_output MATCHES "^Version: ${VERSION}-1\n")
    message(FATAL_ERROR "${deb}: control fields\n${run_output}")
  endif()
  foreach(needed IN LISTS depends)
    if(NOT run_output MATCHES "(Depends: |, )${needed}( |,|\n)")
      message(FATAL_ERROR "${deb} does not depend on ${needed}:\n${run_output}")
    endif()
  endforeach()

  # "mode owner size date time path": directories, ending in /, are left out.
  run(${DPKG_DEB} -c ${deb})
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
  run(${DPKG_DEB} -x ${deb} ${root})
endforeach()

check_consumer(${root}/usr)
check_installed_command(${root}/usr/bin/dorvamp)
