# Compiler warnings and the sanitizer switch shared by every target of the project.
option(VT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# ccache, when the machine has it, in front of every C and C++ compile.
find_program(VT_CCACHE_PROGRAM ccache)
if(VT_CCACHE_PROGRAM)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/ccache-launcher.in"
    "${PROJECT_BINARY_DIR}/ccache-launcher" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_C_COMPILER_LAUNCHER "${PROJECT_BINARY_DIR}/ccache-launcher")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${PROJECT_BINARY_DIR}/ccache-launcher")
endif()

add_library(vt_options INTERFACE)

# Unity build: the sources of each target are compiled in batches of one translation unit, so the
# heavy headers (the test framework, JSON, GTK and the web engine) are parsed and their inline code
# generated once per batch instead of once per file. It takes over a quarter off the CPU time of
# a cold build, which is what a CI run on a clean clone pays; a developer who edits one file
# rebuilds its whole batch (over a minute for the heaviest), so it stays off unless asked for
# (scripts/test turns it on when VT_UNITY_BUILD=ON is in the environment, as .ci/run does).
# Files that cannot share a unit with others say so with SKIP_UNITY_BUILD_INCLUSION in their
# module's *.cmake.
option(VT_UNITY_BUILD "Compile each target's sources in batches (a cheaper cold build)" OFF)
set(VT_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
if(VT_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VT_UNITY_BATCH_SIZE})
endif()

# LLVM's linker, when the machine has it: the sanitizer build's test programs carry hundreds of
# megabytes of debug information each, and the default linker spends minutes of a CI run on them.
find_program(VT_LLD_PROGRAM ld.lld)
if(VT_LLD_PROGRAM)
  target_link_options(vt_options INTERFACE -fuse-ld=lld)
endif()
# Debug information compressed in objects and programs: the sanitizer build's test programs are
# otherwise some 7 GB a build folder, and several checkouts side by side fill a disk.
target_compile_options(vt_options INTERFACE $<$<CONFIG:Debug>:-gz>)
target_link_options(vt_options INTERFACE $<$<CONFIG:Debug>:-Wl,--compress-debug-sections=zlib>)
target_compile_options(vt_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2)
target_include_directories(vt_options INTERFACE
  "${PROJECT_SOURCE_DIR}"
  "${PROJECT_BINARY_DIR}/generated")

# GCC 12 takes std::string's own insert and replace for overlapping copies once they are
# inlined with optimisation (a known GCC 12 bug) and prints -Wrestrict warnings that point into the
# standard library. Off for that compiler's optimised builds only: the debug build and other
# compilers keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vt_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()

# The vptr check stays off: the web engine is built without RTTI and, at its teardown, calls the
# shared-pointer code that our program instantiated (the program's copy wins at run time), where
# the check takes the engine's objects for broken ones and stops the process.
if(VT_SANITIZE)
  target_compile_options(vt_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(vt_options INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr)
endif()

# Environment for every test: sanitizer settings, and a private HOME/XDG tree is left to each test.
set(VT_TEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
