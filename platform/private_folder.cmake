# A folder that only this user may enter (work folders of the uninstaller and the setup).
vt_library(NAME vt_platform_private_folder
  SOURCES private_folder.cpp
  PUBLIC_LIBS vt_base)

vt_test(NAME vt_platform_private_folder_test
  SOURCES private_folder_test.cpp
  LIBS vt_platform_private_folder)
