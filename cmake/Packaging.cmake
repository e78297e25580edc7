# Two Debian packages from one build: "dorvamp" with the command, its manual
# page and bash completion, and "libd88reader-dev" with the reader library,
# its headers, CMake package and pkg-config file. Every install() names one
# of the two components; cmake/Install.cmake names the packages.
set(DORVAMP_PACKAGE_CONTACT "dorvamp developers <dorvamp@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorvamp)
set(CPACK_PACKAGE_VENDOR "dorvamp developers")
set(CPACK_PACKAGE_CONTACT ${DORVAMP_PACKAGE_CONTACT})
set(CPACK_PACKAGE_INSTALL_DIRECTORY dorvamp)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The revision of cmake/debian/changelog's newest entry, which names
# PROJECT_VERSION with it.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE dorvamp)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${DORVAMP_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# dpkg-shlibdeps reads the binary's needs (the C and C++ runtimes).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# --mount mounts and unmounts through fusermount3 when not run as root.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS fuse3)
# The first line of a description is the package's summary; in the rest a
# line of a single "." is an empty one.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "unpack, list and test D88 floppy-disk images
D88 image files hold the disks of old Japanese personal computers, one or
more disks back to back, each with its tracks of sector records. dorvamp
reads the small flat file system of those disks: it writes the files they
hold into a folder, with a log line for each, lists them, or tests that
every one of them can be read whole.
.
Options choose the disks and the files by name patterns, the output folder
and a folder for each disk, turn the Shift_JIS names into UTF-8, and give
the listing as JSON. Damaged and hostile images are read as far as they go,
with a warning for each loss.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${DORVAMP_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The archive holds no dynamic needs for dpkg-shlibdeps to read: a program
# linked with it needs the C++ library that it was compiled against, whose
# development package is named after the compiler's major version.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" gcc_major ${CMAKE_CXX_COMPILER_VERSION})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-${gcc_major}-dev | libstdc++-dev")
else()
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-dev | libc++-dev")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C++ library to read D88 floppy-disk image files
The reader that dorvamp is built on, as a static C++20 library: it finds
the disks of a D88 image, reads each disk's header, and reads sectors by
track and sector ID, alone or as runs across tracks, bounded on damaged or
hostile images and without printing anything.
.
This package holds the library, its headers (<d88reader/d88_reader.h>), a
CMake package (find_package(D88Reader), target D88Reader::d88reader) and a
pkg-config file (d88reader).")

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "dorvamp command")
cpack_add_component(development DISPLAY_NAME "D88 reader library")
