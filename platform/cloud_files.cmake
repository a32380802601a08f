# The cloud-files layer: sync-root registration, placeholders over an ordinary folder with their
# state in a side store, and the provider's callbacks delivered on the layer's own threads.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_platform_cloud_files
  SOURCES
    cloud_files/cf_errors.cpp
    cloud_files/placeholder_store.cpp
    cloud_files/sync_root_registry.cpp
    cloud_files/local_cloud_files.cpp
    cloud_files/local_placeholders.cpp
    cloud_files/local_hydration.cpp
    cloud_files/local_file_actions.cpp
  LIBS vt_core_i18n nlohmann_json::nlohmann_json
  PUBLIC_LIBS vt_base)
