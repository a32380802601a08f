#include "desktop/core/lib/account_settings/account_settings.h"

#include "desktop/service/host/host_routing.h"

namespace vt::core {

// The hidden domains and the metadata switch join here once uploads read process-wide copies
// of them.
void apply_account_settings(const Settings& settings) {
  service::upload_routing().set_direct_upload_on(settings.direct_upload);
}

void connect_account_settings(App& app) { app.apply_account_settings = apply_account_settings; }

}  // namespace vt::core
