# The notification-area icon "main" and its clicks; the tray's status, pictures and refresh;
# the tray popup and what its commands do.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

vt_library(NAME vt_shell_tray_icon
  SOURCES tray_icon.cpp
  PUBLIC_LIBS vt_core_app vt_webshell_tray vt_webshell_pages
  LIBS vt_core_launch vt_core_log vt_core_i18n vt_webshell_image)

vt_library(NAME vt_shell_tray
  SOURCES tray_status.cpp tray_pictures.cpp tray_refresh.cpp tray_popup.cpp shell_tray_windows.cpp
  PUBLIC_LIBS vt_core_app vt_webshell vt_webshell_tray vt_sync_tables
  LIBS vt_core_launch vt_core_log vt_core_i18n vt_core_settings vt_core_accounts vt_sync_engine
       vt_sync_accounts_switch)

vt_test(NAME vt_shell_tray_icon_test
  SOURCES tray_icon_test.cpp
  LIBS vt_shell_tray_icon vt_core_launch vt_core_log vt_ui_pages vt_platform_credentials)

vt_test(NAME vt_shell_tray_test
  SOURCES tray_status_test.cpp tray_refresh_test.cpp tray_popup_test.cpp
  LIBS vt_shell_tray vt_core_launch vt_core_log vt_core_settings vt_core_i18n vt_sync_engine vt_sync_tables
       vt_platform_credentials)
