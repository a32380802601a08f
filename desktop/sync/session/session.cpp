/*
 * Keeps the one process-wide session behind a reader-writer lock, so that requests can copy it
 * concurrently while a change waits for exclusive access.
 */
#include "desktop/sync/session/session.h"

#include <mutex>
#include <shared_mutex>

namespace vt::sync {
namespace {

std::shared_mutex session_mutex;
std::optional<Session> SESSION;

}  // namespace

std::optional<Session> current_session() {
  std::shared_lock lock(session_mutex);
  return SESSION;
}

void set_session(Session session) {
  std::unique_lock lock(session_mutex);
  SESSION = std::move(session);
}

void clear_session() {
  std::unique_lock lock(session_mutex);
  SESSION.reset();
}

void clear_session_if_key(std::string_view key) {
  std::unique_lock lock(session_mutex);
  // Comparing and clearing under one exclusive lock leaves no gap for set_session to slip in a
  // newer key.
  if (SESSION && SESSION->key == key) SESSION.reset();
}

}  // namespace vt::sync
