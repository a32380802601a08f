# `pick_dir`: the folder dialog and the install folder it gives.
vt_library(NAME vt_setup_folder_picker
  SOURCES folder_picker.cpp
  PUBLIC_LIBS vt_webshell vt_base
  LIBS vt_packaging_product)

vt_test(NAME vt_setup_folder_picker_test
  SOURCES folder_picker_test.cpp
  LIBS vt_setup_folder_picker)
