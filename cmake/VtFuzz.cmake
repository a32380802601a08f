# Fuzz targets: clang's libFuzzer under the address and undefined-behaviour sanitizers, for the
# code that reads bytes from outside (the image cleaners, the readers of the service's replies).
# The project itself may be built by another compiler and the sanitizer runtimes of two
# compilers do not mix, so each target is built by clang directly from the few sources it needs;
# those sources must therefore need nothing but the standard library, nlohmann-json and ICU.
#
# Under CTest (label "fuzz") each target runs for VT_FUZZ_SECONDS on its work folder and its kept
# corpus, so every test run replays the corpus and CI keeps the targets working. A developer
# runs one for longer by hand (see docs/testing.md). New inputs go to the work folder in the
# build tree; an input that crashes lands in fuzz-artifacts/ of the module's build folder and
# belongs, once fixed, in the module's fuzz/corpus/<name>/.
set(VT_FUZZ_SECONDS 4 CACHE STRING "Seconds that each fuzz target runs under CTest")
find_program(VT_FUZZ_CLANG NAMES clang++ clang++-14)

set(VT_FUZZ_FLAGS -std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
set(VT_FUZZ_USABLE FALSE)
if(VT_FUZZ_CLANG)
  set(_vt_fuzz_probe_dir "${PROJECT_BINARY_DIR}/fuzz-probe")
  file(WRITE "${_vt_fuzz_probe_dir}/probe.cpp"
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND "${VT_FUZZ_CLANG}" ${VT_FUZZ_FLAGS} -fsanitize=fuzzer probe.cpp -o probe
    WORKING_DIRECTORY "${_vt_fuzz_probe_dir}"
    RESULT_VARIABLE _vt_fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_vt_fuzz_probe_result EQUAL 0)
    set(VT_FUZZ_USABLE TRUE)
  endif()
endif()
if(NOT VT_FUZZ_USABLE)
  message(WARNING "clang++ with libFuzzer is not usable here: the fuzz targets are not built "
                  "(packages: scripts/deps/fuzz.list).")
endif()

# vt_fuzz_target(NAME name SOURCES ... [LINK ...] [DEPENDS ...] [MAX_LEN bytes])
# The entry is fuzz/fuzz_<name>.cpp of the calling folder, the seeds fuzz/corpus/<name>/.
# SOURCES are paths relative to the calling folder (or absolute, for generated ones), LINK the
# linker's libraries (-licuuc), DEPENDS targets that generate a source.
function(vt_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;MAX_LEN" "SOURCES;LINK;DEPENDS" ${ARGN})
  if(NOT VT_FUZZ_USABLE)
    return()
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 65536)
  endif()
  set(launcher)
  if(VT_CCACHE_PROGRAM)
    set(launcher "${PROJECT_BINARY_DIR}/ccache-launcher")
  endif()
  set(object_dir "${CMAKE_CURRENT_BINARY_DIR}/fuzz-objects/${ARG_NAME}")
  file(MAKE_DIRECTORY "${object_dir}")
  set(objects)
  foreach(source "fuzz/fuzz_${ARG_NAME}.cpp" ${ARG_SOURCES})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE absolute)
    cmake_path(GET absolute STEM stem)
    set(object "${object_dir}/${stem}.o")
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${launcher} "${VT_FUZZ_CLANG}" ${VT_FUZZ_FLAGS} -fsanitize=fuzzer-no-link
              "-I${PROJECT_SOURCE_DIR}" "-I${PROJECT_BINARY_DIR}/generated"
              -MD -MF "${object}.d" -c "${absolute}" -o "${object}"
      DEPENDS "${absolute}" ${ARG_DEPENDS}
      DEPFILE "${object}.d"
      COMMENT "Compiling ${stem} for the ${ARG_NAME} fuzz target with clang"
      VERBATIM)
    list(APPEND objects "${object}")
  endforeach()
  set(binary "${CMAKE_CURRENT_BINARY_DIR}/fuzz_${ARG_NAME}")
  add_custom_command(
    OUTPUT "${binary}"
    COMMAND "${VT_FUZZ_CLANG}" ${VT_FUZZ_FLAGS} -fsanitize=fuzzer ${objects} ${ARG_LINK} -o "${binary}"
    DEPENDS ${objects}
    COMMENT "Linking the ${ARG_NAME} fuzz target"
    VERBATIM)
  add_custom_target(vt_fuzz_${ARG_NAME} ALL DEPENDS "${binary}")

  set(work "${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${ARG_NAME}")
  set(artifacts "${CMAKE_CURRENT_BINARY_DIR}/fuzz-artifacts")
  file(MAKE_DIRECTORY "${work}" "${artifacts}")
  add_test(NAME fuzz.${ARG_NAME}
    COMMAND "${binary}" -max_total_time=${VT_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=${ARG_MAX_LEN}
            -print_final_stats=1 "-artifact_prefix=${artifacts}/${ARG_NAME}-"
            "${work}" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${ARG_NAME}")
  set_tests_properties(fuzz.${ARG_NAME} PROPERTIES
    LABELS fuzz
    TIMEOUT 120
    ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
endfunction()
