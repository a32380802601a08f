// The update check and install as the rest of the program calls them: the updater asks the
// update endpoint for a newer version, records what it finds in the update state, downloads the
// installer, has its signature checked against the build's key, writes it to a new private file
// and starts it with "/UPDATE"; then the program takes its orderly end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/app.h"

namespace vt::shell {

// A download larger than this is refused before it is read, and a body that goes on past it is
// cut there: the installer is held in memory until its signature is checked.
inline constexpr std::uint64_t kMostUpdateBytes = 256ull * 1024 * 1024;

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// What the updater acts through; the program's are made by system_updater(), tests set their own.
struct Updater {
  std::string endpoint;  // with "{{target}}", "{{arch}}", "{{current_version}}"
  std::string public_key;  // Base64 of a minisign public-key file
  std::uint64_t most_bytes = kMostUpdateBytes;
  std::function<bool()> per_machine;
  // GET of the endpoint; a failure carries the transport's words.
  std::function<Result<HttpAnswer>(const std::string& url)> fetch;
  // GET of the download asking for application/octet-stream: `head` gets the status and the
  // Content-Length (none when absent) before any byte, and may refuse the answer; `piece` gets
  // each piece of the body and may stop it. A failure carries the transport's words.
  std::function<Status(const std::string& url,
                       const std::function<Status(long status, std::optional<std::uint64_t> length)>& head,
                       const std::function<Status(std::string_view piece)>& piece)>
      download;
  // A folder only this user can enter, where the installer is written.
  std::function<Result<std::filesystem::path>()> installer_folder;
  // Starts the installer, detached, with exactly these arguments.
  std::function<Status(const std::vector<std::string>& argv)> start;
};

// The updater of the program: the build's endpoint and key over the service client's transport.
Updater system_updater();

Status update_check(core::App& app, const Updater& updater);
Status update_check(core::App& app);

Status update_install(core::App& app, const Updater& updater);
Status update_install(core::App& app);

// "%d.%m %H:%M" of a wall-clock instant in local time.
std::string check_time_text(WallTime at);

// Writes `bytes` to a new file (never an existing one) of mode 0700 in `folder`.
Result<std::filesystem::path> write_installer(const std::filesystem::path& folder, std::string_view bytes,
                                              std::string_view version);

}  // namespace vt::shell
