# The application shell: windows and web views (GTK 3, WebKitGTK 4.1), the page bridge, events,
# permissions, single instance, the big-stack helper, and the headless mode for tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
find_package(nlohmann_json REQUIRED)

# The page-side script is kept as a file of its own and compiled in when the build is configured.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/bridge.js" VT_BRIDGE_JS)
configure_file(bridge_script.cpp.in "${PROJECT_BINARY_DIR}/generated/webshell/bridge_script.cpp" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS bridge.js)

vt_library(NAME vt_webshell_instance
  SOURCES single_instance.cpp big_stack.cpp
  LIBS vt_base
  PUBLIC_LIBS vt_base Threads::Threads)

vt_library(NAME vt_webshell
  SOURCES shell.cpp commands.cpp permissions.cpp backend_headless.cpp backend_gtk.cpp
          web_context_gtk.cpp file_drop_gtk.cpp window_frame_gtk.cpp script_dialogs_gtk.cpp languages.cpp versions.cpp
          "${PROJECT_BINARY_DIR}/generated/webshell/bridge_script.cpp"
  LIBS vt_base PkgConfig::VT_WEBKIT
  PUBLIC_LIBS vt_base vt_webshell_pages vt_webshell_instance nlohmann_json::nlohmann_json)

vt_program(NAME vt_webshell_instance_probe
  SOURCES testdata/instance_probe.cpp
  LIBS vt_webshell_instance)

vt_test(NAME vt_webshell_test
  SOURCES commands_test.cpp permissions_test.cpp big_stack_test.cpp single_instance_test.cpp
          shell_headless_test.cpp languages_test.cpp window_frame_test.cpp
  LIBS vt_webshell PkgConfig::VT_WEBKIT)
target_compile_definitions(vt_webshell_test PRIVATE
  VT_INSTANCE_PROBE="$<TARGET_FILE:vt_webshell_instance_probe>")
add_dependencies(vt_webshell_test vt_webshell_instance_probe)

vt_page_set(NAME vt_webshell_gui_pages
  DIR "${CMAKE_CURRENT_SOURCE_DIR}/testdata/shell_pages" SYMBOL webshell_gui_pages)

# Real windows: needs a display (scripts/test gives one through Xvfb).
vt_test(NAME vt_webshell_gui_test
  SOURCES shell_gui_test.cpp
  LIBS vt_webshell vt_webshell_gui_pages PkgConfig::VT_WEBKIT
  LABELS gui
  RESOURCE_LOCK vt_display_focus
  TIMEOUT 180)

# The undecorated windows under a window manager: a private X server with openbox, xdotool
# driving the pointer and keys.
pkg_check_modules(VT_WEBSHELL_X11 REQUIRED IMPORTED_TARGET x11)
vt_test(NAME vt_webshell_wm_test
  SOURCES window_manager_gui_test.cpp
  LIBS vt_webshell vt_webshell_gui_pages PkgConfig::VT_WEBKIT PkgConfig::VT_WEBSHELL_X11
  LABELS gui
  TIMEOUT 240)
target_compile_definitions(vt_webshell_wm_test PRIVATE VT_I18N_DIR="${PROJECT_SOURCE_DIR}/ui/i18n")
# Xlib's macros (Status, None, Bool) must not reach the sources batched with it.
set_source_files_properties(window_manager_gui_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
