# Start-up of the normal client: the verbs of a launch, the entry's mode, the process-wide
# launch state, the setup hook, second launches and the window events.
vt_library(NAME vt_core_launch
  SOURCES launch_verbs.cpp entry_switches.cpp launch_state.cpp second_launch.cpp setup_hook.cpp
          start_failure.cpp
  PUBLIC_LIBS vt_core_app vt_base
  LIBS vt_core_settings vt_core_i18n vt_core_log vt_core_notify)

vt_test(NAME vt_core_launch_test
  SOURCES launch_verbs_test.cpp entry_switches_test.cpp second_launch_test.cpp setup_hook_test.cpp
          start_failure_test.cpp
  LIBS vt_core_launch vt_webshell_instance vt_core_settings vt_core_i18n vt_core_log vt_core_notify vt_platform_credentials)
