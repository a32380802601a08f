# The installer packages in the setup program, and their unpacking into the work folder.
vt_library(NAME vt_setup_unpack
  SOURCES unpack_installer.cpp
  PUBLIC_LIBS vt_platform_private_folder vt_base)

vt_embed_file(NAME vt_setup_package_user SYMBOL vt_package_user
  FILE "${VT_PACKAGE_FILE_user}" DEPENDS vt_installer_user)
vt_embed_file(NAME vt_setup_package_machine SYMBOL vt_package_machine
  FILE "${VT_PACKAGE_FILE_machine}" DEPENDS vt_installer_machine)
vt_library(NAME vt_setup_packages
  SOURCES embedded_packages.cpp
  PUBLIC_LIBS vt_setup_unpack
  LIBS vt_setup_package_user vt_setup_package_machine)

vt_test(NAME vt_setup_unpack_test
  SOURCES unpack_installer_test.cpp
  LIBS vt_setup_unpack)
