# What every command body reaches: the desktop services and the engine seams that start-up
# fills (PageServices), the refusal of a service not connected yet, and the small text rules the
# setting commands share.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_commands_page_services
  SOURCES page_services.cpp text_rules.cpp
  PUBLIC_LIBS vt_core_app vt_webshell vt_webshell_shortcuts vt_sync_bandwidth_schedule vt_platform_cloud_files
  LIBS vt_core_i18n ICU::uc)
