# The sync folder mounted for every program while an engine runs: the mounted folder of a run
# and what an earlier run's mount left (which the engine links), the FUSE front as the engine's
# mounter (the client's default; its own library, so only the client and the tests that mount
# link libfuse), and the engine run against a real mount.
# Owns the run's MountedFolder and the parts' mount_folder; reads the engine's status record to
# report a failed mount.
vt_library(NAME vt_sync_mounted_folder
  SOURCES folder_mount.cpp
  PUBLIC_LIBS vt_sync_engine_parts vt_sync_tables
  LIBS vt_sync_paths vt_core_i18n vt_core_log vt_platform_cloud_files)

vt_library(NAME vt_sync_folder_mount
  SOURCES folder_mount_parts.cpp
  PUBLIC_LIBS vt_sync_mounted_folder vt_sync_engine
  LIBS vt_platform_cloud_files_fuse)

vt_test(NAME vt_sync_folder_mount_test
  SOURCES folder_mount_test.cpp
  LIBS vt_sync_folder_mount vt_sync_engine vt_sync_tables vt_core_settings vt_core_accounts vt_core_keystore vt_core_log
       vt_core_i18n vt_platform_cloud_files_fuse vt_platform_credentials vt_devservice
  TIMEOUT 120)
