# The system power status from the kernel's power-supply class, and the fake.
vt_library(NAME vt_platform_power_status
  SOURCES power_status_sysfs.cpp
  PUBLIC_LIBS vt_base)

vt_test(NAME vt_platform_power_status_test
  SOURCES power_status_test.cpp
  LIBS vt_platform_power_status)
