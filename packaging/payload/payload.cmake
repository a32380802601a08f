# The installer packages' payload: this build's client and uninstaller without their debug
# sections, and the logo, as one zstd-compressed tar (the packages embed it).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_LIBARCHIVE REQUIRED IMPORTED_TARGET GLOBAL libarchive)

vt_program(NAME vt_make_payload
  SOURCES make_payload.cpp
  LIBS PkgConfig::VT_LIBARCHIVE)

# A sanitizer build's client is several times larger; its payload is squeezed less so that a
# developer's build stays quick.
if(VT_SANITIZE)
  set(_vt_payload_level 3)
else()
  set(_vt_payload_level 19)
endif()
set(_vt_payload_dir "${PROJECT_BINARY_DIR}/packaging/payload")
set(VT_INSTALLER_PAYLOAD "${_vt_payload_dir}/payload.tar.zst" CACHE INTERNAL "the installer packages' payload")
add_custom_command(
  OUTPUT "${VT_INSTALLER_PAYLOAD}"
  COMMAND "${CMAKE_OBJCOPY}" --strip-debug "$<TARGET_FILE:vtcdn-desktop>" "${_vt_payload_dir}/vtcdn-desktop"
  COMMAND "${CMAKE_OBJCOPY}" --strip-debug "$<TARGET_FILE:vt_uninstaller>" "${_vt_payload_dir}/uninstall.exe"
  COMMAND vt_make_payload "${VT_INSTALLER_PAYLOAD}" ${_vt_payload_level}
          "vtcdn-desktop=${_vt_payload_dir}/vtcdn-desktop:0755"
          "uninstall.exe=${_vt_payload_dir}/uninstall.exe:0755"
          "logo.png=${PROJECT_SOURCE_DIR}/ui/logo.png:0644"
  DEPENDS vtcdn-desktop vt_uninstaller vt_make_payload "${PROJECT_SOURCE_DIR}/ui/logo.png"
  COMMENT "Packing the installer payload"
  VERBATIM)
add_custom_target(vt_installer_payload DEPENDS "${VT_INSTALLER_PAYLOAD}")
