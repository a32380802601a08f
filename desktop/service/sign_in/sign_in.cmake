# Key sign-in, the completion shared by every sign-in, the key upgrade and device sign-in.
find_package(CURL REQUIRED)
vt_library(NAME vt_service_sign_in
  SOURCES sign_in.cpp device_login.cpp
  PUBLIC_LIBS vt_service_async_api vt_core_app
  LIBS vt_core_settings vt_core_accounts vt_core_i18n vt_sync_engine)

vt_test(NAME vt_service_sign_in_test
  SOURCES sign_in_test.cpp device_login_test.cpp
  LIBS vt_service_sign_in vt_core_settings vt_core_accounts vt_core_log vt_core_i18n vt_sync_engine
       vt_sync_session vt_devservice vt_platform_credentials CURL::libcurl
       vt_platform_cloud_files)
