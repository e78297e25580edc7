# What cmake --install lays out besides the targets of reader/ and tool/: the
# command's manual page and bash completion, and the licence and changelog of
# both Debian packages in their documentation folders. Included after the
# targets' own install rules, which run first.
set(DORVAMP_RUNTIME_PACKAGE dorvamp)
set(DORVAMP_DEVELOPMENT_PACKAGE libd88reader-dev)

# Compresses a file at build time as Debian installs them: the highest level,
# and no name or time stamp, so that builds are reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(add_gzipped target source output)
  cmake_path(REMOVE_EXTENSION output LAST_ONLY OUTPUT_VARIABLE plain)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${GZIP_PROGRAM} -9nf ${plain}
    DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# The manual page carries the project's version, like dorvamp --version.
set(man_source ${PROJECT_BINARY_DIR}/man/versioned/dorvamp.1)
add_custom_command(OUTPUT ${man_source}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/man/dorvamp.1 -DOUT=${man_source}
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/StampManPage.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/man/dorvamp.1 ${PROJECT_SOURCE_DIR}/cmake/StampManPage.cmake VERBATIM)
set(man_page ${PROJECT_BINARY_DIR}/man/dorvamp.1.gz)
add_gzipped(man_page ${man_source} ${man_page})
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(FILES completion/dorvamp DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  COMPONENT runtime)

set(changelog ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
add_gzipped(changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${changelog})
foreach(component runtime development)
  string(TOUPPER ${component} name)
  install(FILES cmake/debian/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${DORVAMP_${name}_PACKAGE} COMPONENT ${component})
endforeach()

# Stripping (cmake --install --strip, and cpack) is done once for each
# file: CMake strips the command itself, and the sections it leaves (.comment
# and .note) are then removed from it as Debian's own packages lose them; the
# library, which CMake does not strip, loses its debugging sections and those
# two here.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:dorvamp>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT runtime)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:d88reader>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT development)
