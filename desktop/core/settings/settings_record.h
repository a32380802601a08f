// The two records of settings.json: Settings (the whole file) and Account (one entry of its
// account list). Plain values: a caller owns the copy it loaded and nothing else refers to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::core {

struct Account {
  std::string id;
  std::string name;
  std::string server;
  std::string sync_folder;
  std::vector<std::string> hidden_domains;

  bool operator==(const Account&) const = default;
};

// Members in the order they are written. The initialisers are the values a member takes when
// the file leaves it out; `server` and `sync_folder` have none, a file must name them.
struct Settings {
  std::string server;  // API base of the active account (the active account's view)
  std::string sync_folder;  // sync folder of the active account (view)
  bool paused = false;
  bool auto_update = true;
  bool notifications = true;
  std::optional<std::string> last_version;
  std::string language;  // empty: follow the desktop's language
  bool copy_after_upload = false;
  std::vector<std::string> exclude;
  std::uint32_t delete_guard = 20;
  std::uint64_t upload_limit_kbps = 0;
  std::uint64_t download_limit_kbps = 0;
  std::vector<std::string> hidden_domains;  // hidden domains of the active account (view)
  std::uint64_t signed_ttl = 604800;
  std::uint32_t free_after_days = 0;
  bool schedule_on = false;
  std::uint8_t schedule_from = 9;
  std::uint8_t schedule_to = 23;
  std::uint64_t schedule_upload_kbps = 1024;
  std::uint64_t schedule_download_kbps = 2048;
  std::string shot_hotkey;
  std::string shot_domain;
  std::string shot_subfolder = "screenshots";
  bool shot_quick = false;
  std::string clip_hotkey;
  std::string clip_sub = "clipboard";
  std::string upload_domain;
  std::string upload_sub;
  bool upload_overwrite = false;
  bool strip_meta = true;
  bool upload_webp = false;
  bool pause_metered = true;
  bool direct_upload = true;
  bool pause_battery = false;
  std::string link_format = "url";
  std::vector<Account> accounts;
  std::string active = "default";

  bool operator==(const Settings&) const = default;
};

}  // namespace vt::core
