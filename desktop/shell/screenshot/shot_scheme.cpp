/*
 * Serves the stored shot's PNG bytes to a page, marked no-store so that a later page isn't given
 * an earlier picture.
 */
#include "desktop/shell/screenshot/shot_scheme.h"

#include "desktop/shell/screenshot/last_shot.h"

namespace vt::shell {

webshell::SchemeResource shot_protocol() {
  webshell::SchemeResource resource;
  resource.bytes = last_shot_png();
  resource.content_type = "image/png";
  resource.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  return resource;
}

}  // namespace vt::shell
