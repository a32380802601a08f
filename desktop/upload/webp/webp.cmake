# WebP copies of photos for the send window: libpng, libjpeg-turbo and gdk-pixbuf (BMP) decode,
# libwebp encodes; the copies go into the private copy folder of the upload preparation.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_WEBP_ENCODE REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(VT_WEBP_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

vt_library(NAME vt_upload_webp
  SOURCES webp.cpp image_decode.cpp
  PUBLIC_LIBS vt_base
  LIBS vt_upload_prepare PNG::PNG JPEG::JPEG PkgConfig::VT_WEBP_ENCODE PkgConfig::VT_WEBP_PIXBUF)

# Fixtures come from the real encoders; the copies are read back with libwebp's decoder.
vt_test(NAME vt_upload_webp_test
  SOURCES webp_test.cpp
  LIBS vt_upload_webp vt_upload_image_fixtures vt_upload_prepare PkgConfig::VT_WEBP_ENCODE ZLIB::ZLIB)
