# The hardening that distributions build programs with, each part where the
# compiler and linker take it: position-independent executables, a stack
# protector, a read-only relocation table bound at start, and, where the
# optimiser runs, glibc's checked string and memory calls.
include(CheckPIESupported)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

check_cxx_compiler_flag(-fstack-protector-strong DORVAMP_HAVE_STACK_PROTECTOR)
if(DORVAMP_HAVE_STACK_PROTECTOR)
  add_compile_options(-fstack-protector-strong)
endif()

check_linker_flag(CXX LINKER:-z,relro,-z,now DORVAMP_HAVE_RELRO_NOW)
if(DORVAMP_HAVE_RELRO_NOW)
  add_link_options(LINKER:-z,relro,-z,now)
endif()

# A level that the builder's flags set already is kept, and the sanitizers,
# which check those calls themselves, go without it: the compiler says
# which, with the flags it is given.
check_cxx_source_compiles([[
#if defined(_FORTIFY_SOURCE) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#error fortified already, or sanitized
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#error sanitized
#endif
#endif
int main() { return 0; }
]] DORVAMP_FORTIFY)
if(DORVAMP_FORTIFY)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
