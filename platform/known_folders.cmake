# Known folders: the roaming application data and the user's profile folder.
vt_library(NAME vt_platform_known_folders
  SOURCES known_folders_linux.cpp)

vt_test(NAME vt_platform_known_folders_test
  SOURCES known_folders_test.cpp
  LIBS vt_platform_known_folders)
