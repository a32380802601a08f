// The shares page's commands: the account's shares listed, made (the new link copied), changed
// and removed. Each makes one request; replies reach the page as they came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

struct NewShare {
  std::string url;  // the file's public address, as the page has it
  std::optional<std::uint64_t> ttl;
  std::optional<std::string> password;
  std::optional<std::uint64_t> max_downloads;
  std::optional<std::string> name;
};

// The creation body: a blank name and an empty password go as null; neither is trimmed.
nlohmann::json share_body(const NewShare& share);

// All run on the runtime; the requests go to its blocking pool.
Result<nlohmann::ordered_json> shares_list(core::App& app);
// The reply's "/share/url" goes onto the clipboard; a failed copy does not fail the command.
Result<nlohmann::ordered_json> share_create(core::App& app, const NewShare& share);
// `patch` is sent exactly as given, null included.
Result<nlohmann::ordered_json> share_update(core::App& app, std::int64_t id, const nlohmann::json& patch);
Status share_remove(core::App& app, std::int64_t id);

}  // namespace vt::commands
