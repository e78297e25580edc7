# Two Debian packages from one build: "dorvamp" with the command and its
# manual page, and "libd88reader-dev" with the reader library, its headers
# and its CMake package. Every install() names one of the two components.
set(DORVAMP_PACKAGE_CONTACT "dorvamp developers <dorvamp@invalid>" CACHE STRING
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
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dorvamp)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# dpkg-shlibdeps reads the binary's needs (the C and C++ runtimes).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The first line of a description is the package's summary.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "unpack the files of D88 floppy-disk images
dorvamp reads a D88 image file, which holds one or more floppy disks, and
writes every file listed in the directory of every disk into the current
directory, printing one line for each file.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libd88reader-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "read D88 floppy-disk image files from C++
A static C++20 library that indexes the disks of a D88 image and reads its
sectors by track and sector ID, with its headers and a CMake package:
find_package(D88Reader) and link D88Reader::d88reader.")

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "dorvamp command")
cpack_add_component(development DISPLAY_NAME "D88 reader library")
