# Screenshots and the other quick uploads: the capture and its overlay window, the "shot" scheme,
# the crop, copy and upload of the chosen area, the clipboard upload and the QR-code requests.
vt_library(NAME vt_shell_screenshot
  SOURCES last_shot.cpp shot_crop.cpp shot_host.cpp shot_capture.cpp shot_scheme.cpp quick_names.cpp
          shot_upload.cpp clipboard_upload.cpp qr_request.cpp
  PUBLIC_LIBS vt_core_app vt_webshell vt_webshell_clipboard vt_platform_screen_capture
  LIBS vt_platform_png vt_shell_send vt_shell_link_copy vt_upload_quick vt_core_settings vt_core_utf8 vt_core_i18n
       vt_core_log vt_core_notify)

vt_test(NAME vt_shell_screenshot_test
  SOURCES shot_crop_test.cpp shot_upload_test.cpp clipboard_upload_test.cpp qr_request_test.cpp
  LIBS vt_shell_screenshot vt_platform_png vt_shell_send vt_core_settings vt_core_log vt_core_i18n vt_sync_tables
       vt_sync_session vt_sync_paths vt_upload_exclusions vt_platform_credentials)

# The "shot" scheme in a real web view on the test's display: the overlay's way of loading the
# picture and exporting a canvas that holds it.
vt_page_set(NAME vt_shell_screenshot_scheme_pages
  DIR "${CMAKE_CURRENT_LIST_DIR}/testdata/scheme_pages" SYMBOL screenshot_scheme_pages)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_SHOT_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
vt_test(NAME vt_shell_screenshot_scheme_gui_test
  SOURCES shot_scheme_gui_test.cpp
  LIBS vt_shell_screenshot vt_shell_screenshot_scheme_pages vt_platform_png vt_webshell PkgConfig::VT_SHOT_WEBKIT
  LABELS gui
  TIMEOUT 180)
