# The installer packages: one program, built for each scope with the payload in its read-only
# data, named as the setup program writes them out.
vt_library(NAME vt_packaging_installer
  SOURCES switches.cpp install.cpp confirm.cpp
  LIBS PkgConfig::VT_LIBARCHIVE
  PUBLIC_LIBS vt_packaging_product vt_base)

vt_embed_file(NAME vt_installer_payload_data SYMBOL vt_installer_payload
  FILE "${VT_INSTALLER_PAYLOAD}" DEPENDS vt_installer_payload)

set(_vt_package_base "${VT_PRODUCT_NAME}_${PROJECT_VERSION}")
foreach(_vt_scope user machine)
  set(_vt_target vt_installer_${_vt_scope})
  vt_program(NAME ${_vt_target}
    SOURCES installer_main.cpp
    LIBS vt_packaging_installer vt_installer_payload_data)
  if(_vt_scope STREQUAL machine)
    target_compile_definitions(${_vt_target} PRIVATE VT_INSTALLER_MACHINE=1)
    set_target_properties(${_vt_target} PROPERTIES OUTPUT_NAME "${_vt_package_base}_x64-machine-setup.exe")
  else()
    target_compile_definitions(${_vt_target} PRIVATE VT_INSTALLER_MACHINE=0)
    set_target_properties(${_vt_target} PROPERTIES OUTPUT_NAME "${_vt_package_base}_x64-setup.exe")
  endif()
  set_target_properties(${_vt_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
  vt_stamp_version(${_vt_target})
  get_target_property(_vt_name ${_vt_target} OUTPUT_NAME)
  # The setup program embeds the file (setup/packages).
  set(VT_PACKAGE_FILE_${_vt_scope} "${PROJECT_BINARY_DIR}/packages/${_vt_name}" CACHE INTERNAL "")
endforeach()

vt_test(NAME vt_packaging_installer_test
  SOURCES switches_test.cpp
  LIBS vt_packaging_installer)

# The built packages as programs, in a sandbox (and as root in a private mount namespace).
vt_test(NAME vt_packaging_packages_test
  SOURCES packages_test.cpp
  LIBS vt_packaging_product vt_platform_shell_exec vt_platform_file_version
  TIMEOUT 300)
target_compile_definitions(vt_packaging_packages_test PRIVATE
  VT_USER_PACKAGE="$<TARGET_FILE:vt_installer_user>" VT_MACHINE_PACKAGE="$<TARGET_FILE:vt_installer_machine>"
  VT_LOGO="${PROJECT_SOURCE_DIR}/ui/logo.png")
add_dependencies(vt_packaging_packages_test vt_installer_user vt_installer_machine)
