// Facts about the service itself.
#include "devservice/router.h"

#include "base/build_settings.h"

namespace vt::devservice {

// Registers GET /version, which answers with the build's version string and a fixed service name
// and reads nothing from the request.
void add_meta_routes(Router& router) {
  router.get("/version", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, nlohmann::json{{"version", std::string(build::kVersion)}, {"name", "Varnotek CDN development service"}});
  });
}

}  // namespace vt::devservice
