# Installs the build into an empty prefix, checks what lands there, builds
# the consumer project against the installed reader package and runs the
# installed command on the sample image. Also needs BINDIR, LIBDIR,
# INCLUDEDIR, DATADIR, MANDIR (the GNUInstallDirs folders) and CONFIG.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${prefix})
set(config)
if(CONFIG)
  set(config --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config})

set(package ${LIBDIR}/cmake/D88Reader)
reader_headers(headers ${INCLUDEDIR}/d88reader)
expect_files("installed into ${prefix}" ${prefix}
  ${BINDIR}/dorvamp
  ${MANDIR}/man1/dorvamp[.]1[.]gz
  ${DATADIR}/bash-completion/completions/dorvamp
  ${DATADIR}/doc/dorvamp/copyright
  ${DATADIR}/doc/dorvamp/changelog[.]Debian[.]gz
  ${headers}
  ${LIBDIR}/libd88reader[.]a
  ${LIBDIR}/pkgconfig/d88reader[.]pc
  ${DATADIR}/doc/libd88reader-dev/copyright
  ${DATADIR}/doc/libd88reader-dev/changelog[.]Debian[.]gz
  ${package}/D88ReaderConfig[.]cmake
  ${package}/D88ReaderConfigVersion[.]cmake
  ${package}/D88ReaderTargets[.]cmake
  "${package}/D88ReaderTargets-[a-z]+[.]cmake")

# The package must not lead back into the tree it was built from.
file(GLOB package_files ${prefix}/${package}/*)
foreach(path IN LISTS package_files)
  file(READ ${path} text)
  foreach(tree IN ITEMS ${SOURCE_DIR} ${BUILD_DIR})
    string(FIND "${text}" "${tree}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${path} names ${tree}")
    endif()
  endforeach()
endforeach()

check_consumer(${prefix} ${prefix}/${LIBDIR}/pkgconfig "")
check_installed_command(${prefix}/${BINDIR}/dorvamp)
check_installed_page(${prefix}/${MANDIR}/man1/dorvamp.1.gz)
