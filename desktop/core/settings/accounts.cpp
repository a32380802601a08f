/*
 * Keeps the top-level fields of a settings record and the active account's entry in step, and
 * publishes the active id for the whole process. normalise_settings copies the view only to create
 * a missing entry, while store_active_account overwrites one that exists, so a record should be
 * normalised before it is stored. The published id sits behind a reader-writer lock and is handed
 * out as a copy.
 */
#include "desktop/core/settings/accounts.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/build_settings.h"
#include "desktop/core/settings/utf8.h"

namespace vt::core {
namespace {

std::shared_mutex active_account_lock;
std::string ACTIVE_ACCOUNT;  // empty until a record is normalised or an account selected

// Whether the text holds nothing but Unicode white space (text that is not valid UTF-8
// is never blank).
bool is_blank(std::string_view text) {
  int32_t pos = 0;
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  while (pos < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), pos, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, which settles that the text is
    // not blank.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// The pointer goes into the accounts vector, so adding or removing accounts invalidates it.
Account* entry_of(Settings& settings, const std::string& id) {
  auto found = std::find_if(settings.accounts.begin(), settings.accounts.end(),
                            [&](const Account& account) { return account.id == id; });
  return found == settings.accounts.end() ? nullptr : &*found;
}

}  // namespace

void normalise_settings(Settings& settings) {
  if (is_blank(settings.active)) settings.active = "default";
  if (entry_of(settings, settings.active) == nullptr) {
    settings.accounts.push_back(Account{settings.active, "", settings.server, settings.sync_folder,
                                        settings.hidden_domains});
  }
  set_active_account(settings.active);
}

void store_active_account(Settings& settings) {
  Account* entry = entry_of(settings, settings.active);
  if (entry == nullptr) return;
  entry->server = settings.server;
  entry->sync_folder = settings.sync_folder;
  entry->hidden_domains = settings.hidden_domains;
}

void set_active_account(std::string_view id) {
  std::string copy(id);
  // `copy` is declared before the lock, so the old id it holds after the swap is freed once the
  // lock is released.
  std::unique_lock lock(active_account_lock);
  ACTIVE_ACCOUNT.swap(copy);
}

std::string active_account() {
  std::string copy;
  {
    std::shared_lock lock(active_account_lock);
    copy = ACTIVE_ACCOUNT;
  }
  return copy.empty() ? std::string("default") : copy;
}

std::string default_sync_folder(const platform::KnownFolders& folders, std::uint64_t n) {
  std::string name(build::kProductName);
  if (n >= 2) name += " " + std::to_string(n);
  auto profile = folders.profile();
  // Without a profile folder the result is a relative name, not a full path.
  if (!profile) return name;
  return valid_utf8((*profile / name).string());
}

}  // namespace vt::core
