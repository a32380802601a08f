# Whole-program tests of vtcdn-desktop under the X display that scripts/test provides, with a
# tray host, a private session bus with a keyring, and a private HOME/XDG tree.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_E2E_X11 REQUIRED IMPORTED_TARGET x11 gio-2.0 cairo)

# The tray host and a look through the windows of a private X server, shared with the start-up
# benchmark.
vt_library(NAME vt_e2e_x_screen
  SOURCES e2e/x_screen.cpp
  PUBLIC_LIBS PkgConfig::VT_E2E_X11)

# The harness of every whole-program test: a private HOME/XDG tree, the session services, the
# client started and watched through X.
vt_library(NAME vt_e2e_desktop_harness
  SOURCES e2e/desktop_harness.cpp
  PUBLIC_LIBS vt_e2e_x_screen PkgConfig::VT_E2E_X11 GTest::gtest)
target_compile_definitions(vt_e2e_desktop_harness PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>")

add_executable(vt_e2e_desktop_test e2e/desktop_e2e_test.cpp e2e/seed_registry.cpp
  e2e/seed_sync_roots.cpp e2e/seed_keys.cpp)
target_link_libraries(vt_e2e_desktop_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_platform_cloud_files vt_platform_registry
  PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_desktop_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>")
add_dependencies(vt_e2e_desktop_test vtcdn-desktop)
add_test(NAME e2e_desktop
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_desktop_test>)
set_tests_properties(e2e_desktop PROPERTIES
  TIMEOUT 600 LABELS "gui;e2e" RESOURCE_LOCK "vt_display_focus;vt_tray"
  # Alone on the machine: its batching check needs two launches to arrive within 400 ms.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# Signing in through the real page: keys typed into the web view with xdotool, the development
# service in-process, the client run for more than a minute under the sanitizers.
add_executable(vt_e2e_sign_in_test e2e/sign_in_e2e_test.cpp e2e/seed_keys.cpp)
target_link_libraries(vt_e2e_sign_in_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_devservice
  PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_sign_in_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>")
add_dependencies(vt_e2e_sign_in_test vtcdn-desktop)
add_test(NAME e2e_sign_in
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_sign_in_test>)
set_tests_properties(e2e_sign_in PROPERTIES
  TIMEOUT 400 LABELS "gui;e2e"
  # Keys go to whichever window has the focus: no other window may appear meanwhile.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# The sync as a user runs it: signed in through the page, the folder used by cat, cp, mv and rm
# (through the FUSE mount where it can be made), another device changing files through the
# control API, the delete guard, and the sign-out. Prints a table of what it checked and leaves
# a screenshot of the main window in its output folder.
add_executable(vt_e2e_sync_test e2e/sync_e2e_test.cpp e2e/seed_keys.cpp)
target_link_libraries(vt_e2e_sync_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_platform_cloud_files vt_platform_cloud_files_fuse
  vt_devservice PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_sync_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>"
  VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_sync")
add_dependencies(vt_e2e_sync_test vtcdn-desktop)
add_test(NAME e2e_sync
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_sync_test>)
set_tests_properties(e2e_sync PROPERTIES
  TIMEOUT 1200 LABELS "gui;e2e"
  # Keys go to whichever window has the focus: no other window may appear meanwhile.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# The main window's file pages as a user runs them, driven by the keyboard: a file removed by rm
# and brought back through the trash page, an older version restored from the page that a second
# launch with --versions opens, a conflict resolved for the user's version, and a share of a
# searched file fetched by its copied link. Leaves screenshots of the pages in its output folder.
add_executable(vt_e2e_pages_test e2e/pages_e2e_test.cpp e2e/seed_keys.cpp)
target_link_libraries(vt_e2e_pages_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_platform_cloud_files vt_platform_cloud_files_fuse
  vt_devservice PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_pages_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>"
  VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_pages")
add_dependencies(vt_e2e_pages_test vtcdn-desktop)
add_test(NAME e2e_pages
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_pages_test>)
set_tests_properties(e2e_pages PROPERTIES
  TIMEOUT 900 LABELS "gui;e2e"
  # Keys go to whichever window has the focus: no other window may appear meanwhile.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# Sequences that break sync folders, each played through the mounted folder with real programs
# (vim, mv, cp, rm, gio) while another device acts through the control API.
add_executable(vt_e2e_sequences_test e2e/sequences_e2e_test.cpp e2e/seed_keys.cpp)
target_link_libraries(vt_e2e_sequences_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_platform_cloud_files_fuse
  vt_devservice PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_sequences_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>")
add_dependencies(vt_e2e_sequences_test vtcdn-desktop)
add_test(NAME e2e_sequences
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_sequences_test>)
set_tests_properties(e2e_sequences PROPERTIES
  # Nothing types into windows and no tray is needed, so it may run beside others.
  TIMEOUT 1800 LABELS "gui;e2e"
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# The setup program as a person uses it: its window, installs by keyboard, update mode, and the
# terminal path without a display. Leaves screenshots of its window in its output folder.
add_executable(vt_e2e_setup_test e2e/setup_e2e_test.cpp e2e/seed_setup.cpp)
# Xlib's macros (Status, None, Bool) would rename what the next file of a batch declares.
set_source_files_properties(e2e/setup_e2e_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(vt_e2e_setup_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_platform_file_version vt_platform_registry util
  PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_setup_test PRIVATE
  VT_SETUP_PROGRAM="$<TARGET_FILE:vtcdn-setup>" VT_USER_PACKAGE="$<TARGET_FILE:vt_installer_user>"
  VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_setup")
add_dependencies(vt_e2e_setup_test vtcdn-setup vt_installer_user)
add_test(NAME e2e_setup
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_setup_test>)
set_tests_properties(e2e_setup PROPERTIES
  TIMEOUT 900 LABELS "gui;e2e"
  # Keys go to whichever window has the focus: no other window may appear meanwhile.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# The setup with the test package as both packages, for the error screens.
vt_embed_file(NAME vt_e2e_test_package_data SYMBOL vt_e2e_test_package
  FILE "${PROJECT_BINARY_DIR}/setup/job/vt_setup_test_package" DEPENDS vt_setup_test_package)
vt_program(NAME vt_e2e_setup_with_test_packages
  SOURCES e2e/setup_test_packages_main.cpp
  LIBS vt_setup_main vt_e2e_test_package_data)
target_compile_definitions(vt_e2e_setup_test PRIVATE
  VT_SETUP_WITH_TEST_PACKAGES="$<TARGET_FILE:vt_e2e_setup_with_test_packages>")
add_dependencies(vt_e2e_setup_test vt_e2e_setup_with_test_packages)

# The tray popup of the running client on tint2's tray, worked with the mouse and the keys;
# screenshots of the popup and of the about page it opens in its output folder.
add_executable(vt_e2e_tray_test e2e/tray_e2e_test.cpp)
target_link_libraries(vt_e2e_tray_test PRIVATE
  vt_options vt_e2e_desktop_harness PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_tray_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>"
  VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_tray")
add_dependencies(vt_e2e_tray_test vtcdn-desktop)
add_test(NAME e2e_tray
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_tray_test>)
set_tests_properties(e2e_tray PROPERTIES
  TIMEOUT 400 LABELS "gui;e2e"
  # Keys go to whichever window has the focus: no other window may appear meanwhile.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# A refused key in the real window at its default size: the error line and the button in sight.
add_executable(vt_e2e_sign_in_fold_test e2e/sign_in_fold_e2e_test.cpp)
target_link_libraries(vt_e2e_sign_in_fold_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_devservice PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_sign_in_fold_test PRIVATE
  VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_sign_in_fold")
add_dependencies(vt_e2e_sign_in_fold_test vtcdn-desktop)
add_test(NAME e2e_sign_in_fold
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_sign_in_fold_test>)
set_tests_properties(e2e_sign_in_fold PROPERTIES
  TIMEOUT 300 LABELS "gui;e2e"
  # Keys go to whichever window has the focus: no other window may appear meanwhile.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# Updates through the settings page against the development service, which answers on the
# build's own API base: a published release found, installed with "/UPDATE" by the stand-in
# package, the client ended in order; a package with a signature that does not hold never started.
add_executable(vt_e2e_update_test e2e/update_e2e_test.cpp e2e/seed_keys.cpp)
target_link_libraries(vt_e2e_update_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_platform_cloud_files_fuse
  vt_devservice PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_update_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>"
  VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_update")
add_dependencies(vt_e2e_update_test vtcdn-desktop)
add_test(NAME e2e_update
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_update_test>)
set_tests_properties(e2e_update PROPERTIES
  TIMEOUT 900 LABELS "gui;e2e"
  # Keys go to whichever window has the focus; the service takes the build's fixed API port.
  RUN_SERIAL TRUE RESOURCE_LOCK "vt_builtin_api_port"
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# The uninstaller of a client installed by its package and running, signed in with its folder
# mounted: both switches and "Удалить" by keyboard; everything local goes, the service keeps
# every file and sees no deletion. Leaves screenshots of the uninstaller in its output folder.
add_executable(vt_e2e_uninstall_test e2e/uninstall_e2e_test.cpp e2e/seed_keys.cpp)
target_link_libraries(vt_e2e_uninstall_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_platform_cloud_files_fuse
  vt_devservice PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_uninstall_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>"
  VT_USER_PACKAGE="$<TARGET_FILE:vt_installer_user>" VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_uninstall")
add_dependencies(vt_e2e_uninstall_test vtcdn-desktop vt_installer_user)
add_test(NAME e2e_uninstall
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_uninstall_test>)
set_tests_properties(e2e_uninstall PROPERTIES
  TIMEOUT 900 LABELS "gui;e2e"
  # Keys go to whichever window has the focus: no other window may appear meanwhile.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# Screenshots, clipboard uploads and QR codes of the running client under a window manager with a
# panel: the hotkeys pressed with xdotool, the overlay dragged, the uploaded picture fetched by its
# link and compared with the screen. Leaves screenshots of the overlay in its output folder.
add_executable(vt_e2e_shot_test e2e/shot_e2e_test.cpp e2e/seed_keys.cpp)
# Xlib's macros (Status, None, Bool) would rename what the next file of a batch declares.
set_source_files_properties(e2e/shot_e2e_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(vt_e2e_shot_test PRIVATE
  vt_options vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_platform_cloud_files_fuse
  vt_platform_png vt_devservice PkgConfig::VT_E2E_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_e2e_shot_test PRIVATE VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>"
  VT_E2E_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/e2e_shot")
add_dependencies(vt_e2e_shot_test vtcdn-desktop)
add_test(NAME e2e_shot
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run-e2e" $<TARGET_FILE:vt_e2e_shot_test>)
set_tests_properties(e2e_shot PROPERTIES
  TIMEOUT 900 LABELS "gui;e2e" RESOURCE_LOCK "vt_display_focus;vt_tray"
  # Global keys, the clipboard and the window manager belong to the whole display.
  RUN_SERIAL TRUE
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
