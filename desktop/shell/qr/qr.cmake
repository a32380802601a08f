# QR codes of links as SVG pictures (libqrencode), for the pages' QR dialogs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

vt_library(NAME vt_shell_qr
  SOURCES qr_svg.cpp
  PUBLIC_LIBS vt_base
  LIBS PkgConfig::VT_QRENCODE)

# Read back through real programs: librsvg draws the picture, zbar decodes it.
vt_test(NAME vt_shell_qr_test
  SOURCES qr_svg_test.cpp
  LIBS vt_shell_qr vt_base)
