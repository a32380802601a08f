/*
 * Keeps one process-wide EngineParts behind a mutex and hands out copies, so a reader goes on with
 * the steps it copied even when another thread sets new ones.
 */
#include "desktop/sync/engine_parts/engine_parts.h"

#include <mutex>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"

namespace vt::sync {
namespace {

std::mutex ENGINE_PARTS_LOCK;
EngineParts ENGINE_PARTS;

}  // namespace

EngineParts engine_parts() {
  std::lock_guard lock(ENGINE_PARTS_LOCK);
  return ENGINE_PARTS;
}

void set_engine_parts(EngineParts parts) {
  std::lock_guard lock(ENGINE_PARTS_LOCK);
  ENGINE_PARTS = std::move(parts);
}

Failure missing_part(std::string_view what) {
  // `what` goes through the translation itself before it fills the {what} slot.
  return fail(core::tr("Не встроено: {what}", {{"what", core::tr(what)}}), FailureKind::Unavailable);
}

void log_missing_part(std::string_view what) { core::log_line(core::LogLevel::Error, missing_part(what).message); }

}  // namespace vt::sync
