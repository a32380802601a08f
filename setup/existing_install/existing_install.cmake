# The existing installation of the client and the default install folders.
vt_library(NAME vt_setup_existing_install
  SOURCES existing_install.cpp
  PUBLIC_LIBS vt_packaging_product vt_platform_registry vt_platform_known_folders vt_base)

vt_test(NAME vt_setup_existing_install_test
  SOURCES existing_install_test.cpp
  LIBS vt_setup_existing_install)
