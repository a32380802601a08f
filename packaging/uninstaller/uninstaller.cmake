# uninstall.exe, carried in the packages' payload and started by the client's uninstaller.
vt_library(NAME vt_packaging_uninstall
  SOURCES uninstall.cpp
  LIBS vt_webshell_autostart
  PUBLIC_LIBS vt_packaging_product vt_base)

vt_program(NAME vt_uninstaller
  SOURCES uninstaller_main.cpp
  LIBS vt_packaging_uninstall vt_packaging_installer)
set_target_properties(vt_uninstaller PROPERTIES OUTPUT_NAME "uninstall.exe")
vt_stamp_version(vt_uninstaller)
