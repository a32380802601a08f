# The send window: its queue, its opening on the main thread, the page's request, and the run
# that uploads the chosen files one after the other.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_shell_send
  SOURCES send_files.cpp send_queue.cpp send_window.cpp send_run.cpp
  PUBLIC_LIBS vt_core_app vt_upload_single vt_webshell
  LIBS vt_shell_link_copy vt_core_settings vt_core_utf8 vt_core_i18n vt_core_log vt_core_notify vt_service_api
       vt_sync_activities vt_sync_session vt_sync_tables vt_upload_exclusions vt_upload_prepare vt_upload_resumable
       vt_upload_webp vt_webshell_dialogs ICU::uc)

# The 16 MiB boundary sends some 32 MiB through the development service under the sanitizers.
vt_test(NAME vt_shell_send_test TIMEOUT 600
  SOURCES send_files_test.cpp send_window_test.cpp send_run_test.cpp
  LIBS vt_shell_send vt_shell_link_copy vt_core_settings vt_core_log vt_core_i18n vt_sync_tables vt_sync_session
       vt_sync_activities vt_upload_exclusions vt_upload_image_fixtures vt_devservice vt_platform_credentials
       vt_webshell_dialogs)
