# The notification-area icon "main" and its clicks.
vt_library(NAME vt_shell_tray_icon
  SOURCES tray_icon.cpp
  PUBLIC_LIBS vt_core_app vt_webshell_tray vt_webshell_pages
  LIBS vt_core_launch vt_core_log vt_core_i18n vt_webshell_image)

vt_test(NAME vt_shell_tray_icon_test
  SOURCES tray_icon_test.cpp
  LIBS vt_shell_tray_icon vt_core_launch vt_core_log vt_ui_pages vt_platform_credentials)
