# The local development service: library (for in-process tests) and program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)

vt_library(NAME vt_devservice
  SOURCES state.cpp control.cpp router.cpp service.cpp
          routes_account.cpp routes_auth.cpp routes_meta.cpp routes_site.cpp routes_control.cpp
          device_logins.cpp tls.cpp
  PUBLIC_LIBS vt_base PkgConfig::HTTPLIB nlohmann_json::nlohmann_json OpenSSL::SSL OpenSSL::Crypto)

vt_program(NAME vtcdn-devservice SOURCES main.cpp LIBS vt_devservice)

vt_test(NAME vt_devservice_test
  SOURCES service_test.cpp
  LIBS vt_devservice)
