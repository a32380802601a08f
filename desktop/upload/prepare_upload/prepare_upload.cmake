# Upload preparation: the user's file or a cleaned copy in the private copy folder, and the
# user's choice of metadata removal.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

vt_library(NAME vt_upload_prepare
  SOURCES prepare_upload.cpp clean_copies.cpp clean_temp.cpp strip_meta.cpp
  PUBLIC_LIBS vt_base vt_platform_known_folders
  LIBS vt_upload_cleaners vt_core_settings OpenSSL::Crypto)

vt_test(NAME vt_upload_prepare_test
  SOURCES prepare_upload_test.cpp clean_temp_test.cpp
  LIBS vt_upload_prepare vt_upload_cleaners vt_upload_image_fixtures vt_core_settings OpenSSL::Crypto)

# Compiled on its own in a unity build: its file-local os_failure() is also clean_copies.cpp's.
set_source_files_properties(clean_temp.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
