# The update check and install as the program calls them: the manifest of the update endpoint,
# the download with its size limit, the signature check and the installer's start.
find_package(nlohmann_json 3 REQUIRED)
vt_library(NAME vt_shell_updates
  SOURCES updates.cpp update_manifest.cpp system_updater.cpp
  PUBLIC_LIBS vt_core_app
  LIBS vt_base_minisign vt_core_i18n vt_core_log vt_core_notify vt_core_settings vt_service_transport
       vt_platform_known_folders vt_platform_private_folder vt_platform_shell_exec nlohmann_json::nlohmann_json)

vt_test(NAME vt_shell_updates_test
  SOURCES updates_test.cpp update_manifest_test.cpp
  LIBS vt_shell_updates vt_base_minisign vt_devservice vt_core_settings vt_platform_credentials)
