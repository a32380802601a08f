// The setters of the settings page. Each one changes its field (or small group of fields)
// through the settings update helper, so that two writers at once never revert each other, and
// only after a successful save applies the value to the running program: a process-wide copy,
// a recompiled structure, or a nudge to the engine. A failed load or save changes nothing and
// gives the settings error's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

Status set_strip_meta(core::App& app, bool on);
Status set_notifications(core::App& app, bool enabled);
Status set_copy_after(core::App& app, bool enabled);
Status set_direct_upload(core::App& app, bool on);
Status set_shot_quick(core::App& app, bool on);
Status set_auto_update(core::App& app, bool enabled);
// Saves both switches, then has the monitor check the automatic pause again, without waiting.
Status set_auto_pause_settings(core::App& app, const PageServices& services, bool metered, bool battery);

// Trims each pattern, drops the empty ones (order and repeats kept) and gives the list saved.
Result<std::vector<std::string>> set_exclude(core::App& app, const PageServices& services,
                                             const std::vector<std::string>& patterns);
Status set_delete_guard(core::App& app, const PageServices& services, std::uint32_t limit);
Status set_upload_limit(core::App& app, const PageServices& services, std::uint64_t kbps);
Status set_download_limit(core::App& app, const PageServices& services, std::uint64_t kbps);
// Stores the lifetime clamped to one hour ... 30 days.
Status set_signed_ttl(core::App& app, std::uint64_t seconds);
// Stores at most 365 days; a changed value asks the free-space worker for an age pass.
Status set_free_after(core::App& app, const PageServices& services, std::uint32_t days);
// Registers the new screenshot combination beside the stored clipboard one first; saves only
// when that succeeded.
Status set_shot_settings(core::App& app, const PageServices& services, const std::string& hotkey,
                         const std::string& domain, const std::string& subfolder);
// Registers the stored screenshot combination beside the new clipboard one first; saves the
// clipboard combination and subfolder only when that succeeded.
Status set_clip_settings(core::App& app, const PageServices& services, const std::string& hotkey,
                         const std::string& subfolder);

}  // namespace vt::commands
