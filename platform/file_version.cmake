# The file version of our executables: an ELF note read (and stamped) through libelf.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_LIBELF REQUIRED IMPORTED_TARGET libelf)

vt_library(NAME vt_platform_file_version
  SOURCES file_version_elf.cpp
  LIBS PkgConfig::VT_LIBELF
  PUBLIC_LIBS vt_base)

vt_test(NAME vt_platform_file_version_test
  SOURCES file_version_test.cpp file_version_note.cpp
  LIBS vt_platform_file_version)
