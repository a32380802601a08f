# The tool that stamps the file version into our programs (vt_stamp_version() in
# cmake/VtModules.cmake calls it after each link).
vt_program(NAME vt_stamp_version
  SOURCES stamp_version.cpp
  LIBS vt_platform_file_version)
