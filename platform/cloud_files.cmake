# The cloud-files layer: sync-root registration, placeholders over an ordinary folder with their
# state in a side store, and the provider's callbacks delivered on the layer's own threads.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_platform_cloud_files
  SOURCES
    cloud_files/cf_errors.cpp
    cloud_files/placeholder_store.cpp
    cloud_files/placeholder_lines.cpp
    cloud_files/sync_root_registry.cpp
    cloud_files/local_cloud_files.cpp
    cloud_files/local_placeholders.cpp
    cloud_files/local_listing.cpp
    cloud_files/listed_items.cpp
    cloud_files/folder_watch.cpp
    cloud_files/local_hydration.cpp
    cloud_files/local_records.cpp
    cloud_files/local_writes.cpp
    cloud_files/local_file_actions.cpp
    cloud_files/sync_root_id.cpp
    cloud_files/user_hooks.cpp
  LIBS vt_base nlohmann_json::nlohmann_json
  PUBLIC_LIBS vt_base)

vt_test(NAME vt_platform_cloud_files_test
  SOURCES
    cloud_files/placeholder_store_test.cpp
    cloud_files/registration_test.cpp
    cloud_files/placeholders_test.cpp
    cloud_files/callbacks_test.cpp
    cloud_files/sync_state_test.cpp
    cloud_files/layer_faults_test.cpp
    cloud_files/folder_stamp_test.cpp
  LIBS vt_platform_cloud_files)

# The sync folder's FUSE front over the layer: its own library, so the layer's core never
# needs the FUSE headers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)

vt_library(NAME vt_platform_cloud_files_fuse
  SOURCES
    cloud_files/fuse_front.cpp
    cloud_files/fuse_operations.cpp
    cloud_files/fuse_attributes.cpp
    cloud_files/fuse_kept_pages.cpp
    cloud_files/fuse_mount_ahead.cpp
  LIBS PkgConfig::FUSE3
  PUBLIC_LIBS vt_platform_cloud_files)

# A process of its own that mounts a sync folder and waits to be killed: the tests' stand-in
# for a client that dies without unmounting.
vt_program(NAME vt_fuse_front_test_mounter
  SOURCES cloud_files/fuse_front_test_mounter.cpp
  LIBS vt_platform_cloud_files_fuse)

vt_test(NAME vt_platform_cloud_files_fuse_test
  SOURCES
    cloud_files/fuse_front_test.cpp
    cloud_files/fuse_kept_pages_test.cpp
  LIBS vt_platform_cloud_files_fuse
  TIMEOUT 600)
add_dependencies(vt_platform_cloud_files_fuse_test vt_fuse_front_test_mounter)
target_compile_definitions(vt_platform_cloud_files_fuse_test PRIVATE
  VT_FUSE_FRONT_TEST_MOUNTER="$<TARGET_FILE:vt_fuse_front_test_mounter>")
