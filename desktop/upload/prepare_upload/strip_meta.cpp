/*
 * Carries the saved strip_meta choice into the flag for later preparations, returning before the
 * store if loading fails.
 */
#include "desktop/upload/prepare_upload/strip_meta.h"

#include "desktop/core/settings/settings.h"

namespace vt::upload {

Status load_strip_meta(const platform::KnownFolders& folders) {
  auto settings = core::load_settings(folders);
  if (!settings) return settings.error();
  STRIP_META_ON.store(settings->strip_meta);
  return ok();
}

}  // namespace vt::upload
