# The application handle and state.
add_library(vt_core_app INTERFACE)
target_link_libraries(vt_core_app INTERFACE vt_options vt_core_keystore vt_core_runtime vt_platform_known_folders
  vt_platform_notifications vt_base)
