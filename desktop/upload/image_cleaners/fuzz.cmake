# Fuzz targets of the three image cleaners: clang's libFuzzer under the address and
# undefined-behaviour sanitizers. The project itself may be built by another compiler, so the
# targets are built by clang directly from the cleaners' sources, which need nothing but the
# standard library. Under CTest (label "fuzz") each runs for VT_FUZZ_SECONDS, so CI keeps them
# working; a developer runs one for longer by hand, e.g.
#   build/dev/desktop/upload/image_cleaners/fuzz_jpeg -max_total_time=3600 \
#       build/dev/desktop/upload/image_cleaners/fuzz-work/jpeg desktop/upload/image_cleaners/fuzz/corpus/jpeg
# New inputs go to the work folder in the build tree; an input that crashes lands in
# fuzz-artifacts/ and belongs, once fixed, in fuzz/corpus/<kind>/ (replayed by every test run).
set(VT_FUZZ_SECONDS 4 CACHE STRING "Seconds that each cleaner fuzz target runs under CTest")
find_program(VT_FUZZ_CLANG NAMES clang++ clang++-14)

set(vt_fuzz_flags -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
set(vt_fuzz_usable FALSE)
if(VT_FUZZ_CLANG)
  set(vt_fuzz_probe_dir "${CMAKE_CURRENT_BINARY_DIR}/fuzz-probe")
  file(WRITE "${vt_fuzz_probe_dir}/probe.cpp"
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND "${VT_FUZZ_CLANG}" ${vt_fuzz_flags} probe.cpp -o probe
    WORKING_DIRECTORY "${vt_fuzz_probe_dir}"
    RESULT_VARIABLE vt_fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(vt_fuzz_probe_result EQUAL 0)
    set(vt_fuzz_usable TRUE)
  endif()
endif()
if(NOT vt_fuzz_usable)
  message(WARNING "clang++ with libFuzzer is not usable here: the image cleaner fuzz targets are not built "
                  "(packages: scripts/deps/fuzz.list). The kept inputs are still replayed by vt_upload_cleaners_test.")
  return()
endif()

set(vt_fuzz_headers
  "${CMAKE_CURRENT_SOURCE_DIR}/image_bytes.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/orientation_exif.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/cleaner_check.h")
set(vt_fuzz_png_sources clean_png.cpp)
set(vt_fuzz_webp_sources clean_webp.cpp)
set(vt_fuzz_jpeg_sources clean_jpeg.cpp orientation_exif.cpp)

foreach(kind png webp jpeg)
  set(binary "${CMAKE_CURRENT_BINARY_DIR}/fuzz_${kind}")
  set(sources "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${kind}.cpp")
  foreach(source IN LISTS vt_fuzz_${kind}_sources)
    list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  endforeach()
  add_custom_command(
    OUTPUT "${binary}"
    COMMAND "${VT_FUZZ_CLANG}" ${vt_fuzz_flags} "-I${PROJECT_SOURCE_DIR}" ${sources} -o "${binary}"
    DEPENDS ${sources} ${vt_fuzz_headers} "${CMAKE_CURRENT_SOURCE_DIR}/clean_${kind}.h"
    COMMENT "Building the ${kind} cleaner fuzz target with clang"
    VERBATIM)
  add_custom_target(vt_upload_fuzz_${kind} ALL DEPENDS "${binary}")

  set(work "${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${kind}")
  set(artifacts "${CMAKE_CURRENT_BINARY_DIR}/fuzz-artifacts")
  file(MAKE_DIRECTORY "${work}" "${artifacts}")
  add_test(NAME upload_fuzz_${kind}
    COMMAND "${binary}" -max_total_time=${VT_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=65536
            -print_final_stats=1 "-artifact_prefix=${artifacts}/${kind}-"
            "${work}" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${kind}")
  set_tests_properties(upload_fuzz_${kind} PROPERTIES
    LABELS fuzz
    TIMEOUT 120
    ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
endforeach()
