# PNG icons decoded into RGBA pixels (gdk-pixbuf).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GDK_PIXBUF)
  pkg_check_modules(VT_GDK_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
endif()

vt_library(NAME vt_webshell_image
  SOURCES png_image.cpp
  LIBS PkgConfig::VT_GDK_PIXBUF
  PUBLIC_LIBS vt_webshell_pages vt_base)

vt_test(NAME vt_webshell_image_test
  SOURCES png_image_test.cpp
  LIBS vt_webshell_image vt_webshell_test_pages PkgConfig::VT_GDK_PIXBUF)
