# The development service's file API, route by route, through the desktop client's blocking
# HTTP transport: each test starts the service in-process on ephemeral ports.
find_package(OpenSSL REQUIRED)

vt_library(NAME vt_devservice_api_fixture
  SOURCES devservice/file_api_fixture.cpp
  PUBLIC_LIBS vt_devservice vt_service_api GTest::gtest)

vt_test(NAME vt_devservice_api_test
  SOURCES devservice/changes_feed_test.cpp devservice/download_test.cpp devservice/upload_test.cpp
          devservice/upload_session_test.cpp devservice/local_changes_test.cpp devservice/file_commands_test.cpp
          devservice/control_files_test.cpp devservice/store_restart_test.cpp
  LIBS vt_devservice_api_fixture OpenSSL::Crypto)
target_compile_definitions(vt_devservice_api_test PRIVATE VT_DEVSERVICE_PROGRAM="$<TARGET_FILE:vtcdn-devservice>")
add_dependencies(vt_devservice_api_test vtcdn-devservice)

# 100,000 files through the control API and the feed. The limit only stops a hung run: how fast
# the store answers is a benchmark's question, and a loaded CI machine must not fail it.
vt_test(NAME vt_devservice_load_test
  SOURCES devservice/load_test.cpp
  LIBS vt_devservice_api_fixture
  TIMEOUT 900)
