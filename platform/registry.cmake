# The registry layer: hive files for the current user and the machine, and a fake for tests.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
if(NOT TARGET PkgConfig::VT_ICU_UC)
  pkg_check_modules(VT_ICU_UC REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
endif()

vt_library(NAME vt_platform_registry
  SOURCES registry_tree.cpp registry_value.cpp registry_hive.cpp registry_fake.cpp
  LIBS nlohmann_json::nlohmann_json
  PUBLIC_LIBS vt_base vt_base PkgConfig::VT_ICU_UC)

vt_test(NAME vt_platform_registry_test
  SOURCES registry_test.cpp
  LIBS vt_platform_registry)
