# The installed layout of the client, shared by the installer packages, the uninstaller and the
# setup program.
vt_library(NAME vt_packaging_product
  SOURCES install_layout.cpp
  LIBS vt_webshell_autostart
  PUBLIC_LIBS vt_base vt_platform_registry vt_platform_known_folders)

vt_test(NAME vt_packaging_product_test
  SOURCES install_layout_test.cpp
  LIBS vt_packaging_product)
