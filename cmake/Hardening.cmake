# The hardening that distributions build programs with: position-independent
# executables, a stack protector, a read-only relocation table bound at start,
# and, where the optimiser runs, glibc's checked string and memory calls.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro,-z,now)
# A level given by the builder (a distribution's flags) is kept, and the
# sanitizers, which check those calls themselves, go without it.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE|-fsanitize=")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
