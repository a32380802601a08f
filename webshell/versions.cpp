/*
 * Passes on the version built into the shell, and joins the three numbers the loaded WebKitGTK
 * library reports with dots, unless the major is 0.
 */
#include "webshell/versions.h"

#include <webkit2/webkit2.h>

#include "base/build_settings.h"

namespace vt::webshell {

std::string shell_version() { return std::string(build::kVersion); }

std::optional<std::string> webview_version() {
  const unsigned major = webkit_get_major_version();
  if (major == 0) return std::nullopt;
  return std::to_string(major) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace vt::webshell
