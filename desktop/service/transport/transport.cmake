# The one HTTP transport (libcurl) under the blocking and the asynchronous service clients.
find_package(CURL REQUIRED)

vt_library(NAME vt_service_transport
  SOURCES api_transport.cpp
  LIBS CURL::libcurl)
