# The program vtcdn-setup.
vt_program(NAME vtcdn-setup
  SOURCES main.cpp
  LIBS vt_setup_packages)
set_target_properties(vtcdn-setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/setup")
vt_stamp_version(vtcdn-setup)
