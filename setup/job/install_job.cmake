# The install job of the setup page's `install`.
vt_library(NAME vt_setup_job
  SOURCES install_job.cpp
  PUBLIC_LIBS vt_setup_unpack vt_setup_existing_install vt_platform_shell_exec vt_platform_file_version
              vt_webshell_autostart vt_base)

vt_program(NAME vt_setup_test_package
  SOURCES testdata/test_package.cpp
  LIBS vt_packaging_installer vt_platform_file_version)
vt_stamp_version(vt_setup_test_package)
