# Helpers that describe modules. A folder's CMakeLists.txt calls vt_include_modules(), which
# reads every *.cmake file of the folder; each such file describes one module with
# vt_library / vt_program / vt_test, so modules are added without touching shared files.

function(vt_include_modules)
  file(GLOB fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT fragments)
  foreach(fragment IN LISTS fragments)
    include("${fragment}")
  endforeach()
endfunction()

# An area of one folder per module (desktop/sync, desktop/upload, …) calls
# vt_add_module_folders(): every subfolder with a CMakeLists.txt is added, in name order, and
# that CMakeLists.txt calls vt_include_modules() for the module's *.cmake beside its code. A new
# module is a new folder; no shared file changes.
function(vt_add_module_folders)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND EXISTS "${entry}/CMakeLists.txt")
      add_subdirectory("${entry}")
    endif()
  endforeach()
endfunction()

# vt_library(NAME target SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
function(vt_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PUBLIC vt_options ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_LIBS})
endfunction()

# vt_program(NAME target SOURCES ... [LIBS ...])
function(vt_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE vt_options ${ARG_LIBS})
endfunction()

# vt_bench(NAME target SOURCES ... [LIBS ...])
# A benchmark program: built into bench-programs/ of the build folder, where scripts/bench finds
# every one of them (target vt_benches builds them all), and run once by CTest in its quick form
# (label "bench") so it keeps working. A benchmark exits with 77 when the machine lacks what it
# measures (FUSE, a display): CTest counts that as skipped.
function(vt_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  vt_program(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench-programs")
  if(NOT TARGET vt_benches)
    add_custom_target(vt_benches)
  endif()
  add_dependencies(vt_benches ${ARG_NAME})
  add_test(NAME bench.${ARG_NAME} COMMAND ${ARG_NAME} --quick)
  set_tests_properties(bench.${ARG_NAME} PROPERTIES LABELS bench TIMEOUT 600 SKIP_RETURN_CODE 77)
endfunction()

# vt_test(NAME target SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [RESOURCE_LOCK ...])
# One GoogleTest executable; every test case in it becomes a CTest test.
function(vt_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE vt_options ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # gtest_discover_tests splits list-valued PROPERTIES, so the environment rides in front of
  # the test command instead (the emulator prefix is applied to discovery and every test).
  set_target_properties(${ARG_NAME} PROPERTIES
    CROSSCOMPILING_EMULATOR "env;${VT_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# vt_stamp_version(target): the program carries the file-version note (platform/file_version.h),
# stamped with the project's version once it is linked.
function(vt_stamp_version target)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/platform/file_version_note.cpp")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "$<TARGET_FILE:vt_stamp_version>" "$<TARGET_FILE:${target}>" "${PROJECT_VERSION}.0"
    VERBATIM)
  add_dependencies(${target} vt_stamp_version)
endfunction()

# vt_embed_file(NAME target SYMBOL name FILE file DEPENDS targets...): a library that carries
# `file` byte for byte in its read-only data, between the symbols <name>_begin and <name>_end
# (declare them extern "C" const char[]); a new `file` rebuilds it.
function(vt_embed_file)
  cmake_parse_arguments(ARG "" "NAME;SYMBOL;FILE" "DEPENDS" ${ARGN})
  set(source "${PROJECT_BINARY_DIR}/generated/embed/${ARG_SYMBOL}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT [[
// Generated: @ARG_FILE@ in the read-only data.
asm(".pushsection .rodata.@ARG_SYMBOL@, \"a\", @progbits\n"
    ".balign 16\n"
    ".globl @ARG_SYMBOL@_begin\n"
    "@ARG_SYMBOL@_begin:\n"
    ".incbin \"@ARG_FILE@\"\n"
    ".globl @ARG_SYMBOL@_end\n"
    "@ARG_SYMBOL@_end:\n"
    ".byte 0\n"
    ".popsection\n");
]] @ONLY)
  add_library(${ARG_NAME} STATIC "${source}")
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${ARG_FILE}" SKIP_UNITY_BUILD_INCLUSION ON)
  if(ARG_DEPENDS)
    add_dependencies(${ARG_NAME} ${ARG_DEPENDS})
  endif()
endfunction()
