# The byte-exact metadata cleaners for PNG, WebP and JPEG files. They depend on nothing but the
# standard library, so the fuzz targets (fuzz.cmake) can build them with another compiler.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(VT_UPLOAD_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux)

vt_library(NAME vt_upload_cleaners
  SOURCES clean_png.cpp clean_webp.cpp clean_jpeg.cpp orientation_exif.cpp)

# Test images made by the real encoders (libpng, libjpeg-turbo, libwebp), with and without
# metadata; the tests of the upload preparation use them too. Never linked into the program.
vt_library(NAME vt_upload_image_fixtures
  SOURCES image_fixtures_testing.cpp exif_fixture_testing.cpp
  LIBS PNG::PNG JPEG::JPEG PkgConfig::VT_UPLOAD_WEBP)

# Real decoders and exiftool check the cleaned files; none of them is linked into the program.
vt_test(NAME vt_upload_cleaners_test
  SOURCES clean_png_test.cpp clean_webp_test.cpp clean_jpeg_test.cpp cleaner_corpus_test.cpp exiftool_testing.cpp
  LIBS vt_upload_cleaners vt_upload_image_fixtures vt_base PNG::PNG JPEG::JPEG PkgConfig::VT_UPLOAD_WEBP
       nlohmann_json::nlohmann_json)
target_compile_definitions(vt_upload_cleaners_test PRIVATE
  VT_FUZZ_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus")

# Compiled on their own in a unity build: each format's cleaner and its test keep file-local
# helpers named like the PNG ones (chunk headers, chunk lists, joined bytes).
set_source_files_properties(clean_webp.cpp clean_webp_test.cpp clean_jpeg_test.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
