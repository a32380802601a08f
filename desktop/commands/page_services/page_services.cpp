/*
 * Puts `what` into a translated message and marks the failure as Unavailable.
 */
#include "desktop/commands/page_services/page_services.h"


namespace vt::commands {

Failure not_connected(const std::string& what) {
  return fail(tr("Эта возможность ещё не подключена: {what}", {{"what", what}}), FailureKind::Unavailable);
}

}  // namespace vt::commands
