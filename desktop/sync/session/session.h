// SESSION: the API base and key of the running account. The engine fills it when it starts
// for an account with a stored key and empties it when it unregisters that account's sync
// root; the blocking API client and the uploads read it for every request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt::sync {

struct Session {
  std::string base;  // API base address; request paths are appended to it
  std::string key;   // API key or app token sent as X-API-Key

  bool operator==(const Session&) const = default;
};

// A copy of the current session, taken under the shared lock and released at once.
std::optional<Session> current_session();
void set_session(Session session);
void clear_session();
// Clears it only while it still carries `key`, so that a refused key never takes a newer
// session with it.
void clear_session_if_key(std::string_view key);

}  // namespace vt::sync
