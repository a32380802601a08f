# Service addresses and keys of this build. The defaults point at the local development
# service on loopback (fixed ports), so a plain build works on a developer's machine;
# a shipped build sets the real values on the cmake command line.
set(VT_API_BASE "http://127.0.0.1:18750" CACHE STRING "Built-in API base: origin without path or trailing slash")
set(VT_DIRECT_UPLOAD_SCHEME "http" CACHE STRING "Scheme of the direct upload host")
set(VT_DIRECT_UPLOAD_HOST "127.0.0.1:18751" CACHE STRING "Direct upload host name (with port where not the default)")
set(VT_CDN_BASE "http://127.0.0.1:18750/cdn" CACHE STRING "Public CDN base, without trailing slash")
set(VT_SITE_BASE "https://127.0.0.1:18753" CACHE STRING "Web-site base whose pages the client may open")
set(VT_UPDATE_PUBKEY "" CACHE STRING "Public key (minisign, base64 of the key file) that checks update signatures")
# Without one of its own a build trusts the development service's test key
# (devservice/update_test_key.pub), whose secret half lies beside it: only for loopback builds.
if(VT_UPDATE_PUBKEY STREQUAL "")
  set(VT_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkVFQkI4RTMwMjZBQzBFRQpSV1R1d0dvQzQ3anIvaXI1ZjNuMTd4OWRucVgyWjltSkZzTnhTWkltN0o0WTYxNVh5UUw4T3NRaAo=")
endif()
# The update endpoint lies under the built-in API base; the updater fills in the placeholders.
set(VT_UPDATE_ENDPOINT "${VT_API_BASE}/app/desktop/update/{{target}}/{{arch}}/{{current_version}}")
set(VT_APP_TOKEN_PREFIX "vta_" CACHE STRING "Four-character prefix of app tokens")
set(VT_SERVICE_TOKEN_PREFIX "vts_" CACHE STRING "Four-character prefix of service tokens")
set(VT_DEVSERVICE_CONTROL_PORT "18752" CACHE STRING "Port of the development service's control API")

foreach(prefix VT_APP_TOKEN_PREFIX VT_SERVICE_TOKEN_PREFIX)
  string(LENGTH "${${prefix}}" len)
  if(NOT len EQUAL 4)
    message(FATAL_ERROR "${prefix} must be exactly four characters")
  endif()
endforeach()

set(VT_VERSION "${PROJECT_VERSION}")
set(VT_IDENTIFIER "com.varnotek.cdn.desktop")
set(VT_PRODUCT_NAME "Varnotek CDN")
set(VT_USER_AGENT "Varnotek-CDN-Desktop/${PROJECT_VERSION}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
  "${PROJECT_BINARY_DIR}/generated/base/build_settings.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.json.in"
  "${PROJECT_BINARY_DIR}/build_settings.json" @ONLY)
