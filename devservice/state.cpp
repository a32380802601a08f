/*
 * Keeps accounts and key records in two in-memory vectors and mirrors them to one JSON file.
 * State::open parses the file into the vectors; from then on lookups read them under the mutex,
 * and a change edits them under the same mutex and has save_locked write the complete document
 * again. The text of a key leaves issue_key once; later lookups hash what the caller presents and
 * compare digests. Small converters at the top translate between the structs and JSON.
 */
#include "devservice/state.h"

#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "devservice/sha256.h"

namespace vt::devservice {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kStateFile = "state.json";

// These words are what the state file holds, and kind_from reads them back, so the two must change
// together. Plain leaves the switch and shares the final return.
std::string kind_name(KeyKind kind) {
  switch (kind) {
    case KeyKind::AppToken: return "app";
    case KeyKind::ServiceToken: return "service";
    case KeyKind::Plain: break;
  }
  return "plain";
}

// A word it does not know loads as Plain instead of failing the load, and the next save then
// writes it as "plain".
KeyKind kind_from(const std::string& name) {
  if (name == "app") return KeyKind::AppToken;
  if (name == "service") return KeyKind::ServiceToken;
  return KeyKind::Plain;
}

// An unset figure is written as null, so it stays distinct from a figure set to 0.
json optional_figure(const std::optional<long long>& figure) { return figure ? json(*figure) : json(nullptr); }

// An absent member and a null both give nullopt. A member of another type throws from get, which
// State::open turns into a failure.
std::optional<long long> optional_from(const json& j, const char* name) {
  auto found = j.find(name);
  if (found == j.end() || found->is_null()) return std::nullopt;
  return found->get<long long>();
}

json to_json(const Account& a) {
  return {{"id", a.id},
          {"name", a.name},
          {"email", a.email},
          {"total_files", optional_figure(a.total_files)},
          {"total_bytes", optional_figure(a.total_bytes)},
          {"monthly_uploaded_files", a.monthly_uploaded_files},
          {"monthly_uploaded_bytes", a.monthly_uploaded_bytes},
          {"month", a.month},
          {"max_total_files", a.max_total_files},
          {"max_total_bytes", a.max_total_bytes},
          {"max_monthly_upload_files", a.max_monthly_upload_files},
          {"max_monthly_upload_bytes", a.max_monthly_upload_bytes}};
}

// Files written before usage could follow the stored files held 0 where they now hold null.
constexpr int kStateVersion = 2;

// Absent members take empty or zero defaults, so a limit that is missing means no limit. For a
// version 1 file the two totals stay unset whatever number it holds, because its 0 may mean "not
// set".
Account account_from(const json& j, int version) {
  Account a;
  a.id = j.value("id", "");
  a.name = j.value("name", "");
  a.email = j.value("email", "");
  if (version >= kStateVersion) {
    a.total_files = optional_from(j, "total_files");
    a.total_bytes = optional_from(j, "total_bytes");
  }
  a.month = j.value("month", "");
  // The LL suffix matters: value() returns the type of its default, so a plain 0 would squeeze
  // large byte counts into an int.
  a.monthly_uploaded_files = j.value("monthly_uploaded_files", 0LL);
  a.monthly_uploaded_bytes = j.value("monthly_uploaded_bytes", 0LL);
  a.max_total_files = j.value("max_total_files", 0LL);
  a.max_total_bytes = j.value("max_total_bytes", 0LL);
  a.max_monthly_upload_files = j.value("max_monthly_upload_files", 0LL);
  a.max_monthly_upload_bytes = j.value("max_monthly_upload_bytes", 0LL);
  return a;
}

}  // namespace

std::string sha256_hex(const std::string& data) {
  Sha256 hash;
  hash.update(data.data(), data.size());
  return hash.hex();
}

// Gives two hex digits per byte, so 20 bytes make 40 characters. An empty result means the
// generator failed; issue_key tests for that.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buffer) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

Result<std::unique_ptr<State>> State::open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create state folder " + folder.string() + ": " + ec.message(), FailureKind::Io);
  std::unique_ptr<State> state(new State(folder));
  const fs::path file = folder / kStateFile;
  std::ifstream in(file);
  // With no file yet the state starts empty, and the first saved change creates it.
  if (!in) return state;
  json doc = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    return fail("state file " + file.string() + " is not valid JSON", FailureKind::Parse);
  // Members of the wrong type surface as reader exceptions; they stop here as a failure.
  try {
    // A file without a version counts as version 1, so account_from ignores its totals.
    const int version = doc.value("version", 1);
    const json& accounts = doc.value("accounts", json::array());
    const json& keys = doc.value("keys", json::array());
    if (!accounts.is_array() || !keys.is_array())
      return fail("state file " + file.string() + ": \"accounts\" and \"keys\" must be lists", FailureKind::Parse);
    for (const auto& a : accounts) {
      // Checked before account_from, whose value() calls throw on anything but an object; this way
      // the message says what is wrong.
      if (!a.is_object()) return fail("state file " + file.string() + ": an account is not an object", FailureKind::Parse);
      state->accounts_.push_back(account_from(a, version));
    }
    for (const auto& k : keys) {
      if (!k.is_object()) return fail("state file " + file.string() + ": a key is not an object", FailureKind::Parse);
      state->keys_.push_back(KeyRecord{k.value("digest", ""), k.value("account", ""), k.value("name", ""),
                                       kind_from(k.value("kind", "plain")), k.value("is_admin", false),
                                       k.value("revoked", false)});
    }
  } catch (const json::exception& error) {
    return fail("state file " + file.string() + " is damaged: " + error.what(), FailureKind::Parse);
  }
  return state;
}

// The caller must hold mutex_. The document goes to a temporary file in the same folder and is
// then renamed over the old one, so a failed write leaves the previous state file in place.
Status State::save_locked() const {
  json doc = {{"version", kStateVersion}, {"accounts", json::array()}, {"keys", json::array()}};
  for (const auto& a : accounts_) doc["accounts"].push_back(to_json(a));
  for (const auto& k : keys_) {
    doc["keys"].push_back({{"digest", k.digest}, {"account", k.account_id}, {"name", k.name},
                           {"kind", kind_name(k.kind)}, {"is_admin", k.is_admin}, {"revoked", k.revoked}});
  }
  const fs::path target = folder_ / kStateFile;
  const fs::path temp = folder_ / (std::string(kStateFile) + ".tmp");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << doc.dump(2) << '\n';
    // Flushing first brings a late write error, such as a full disk, into the stream state tested
    // below. The enclosing block closes the file before the rename.
    out.flush();
    if (!out) return fail("cannot write " + temp.string(), FailureKind::Io);
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return fail("cannot replace " + target.string() + ": " + ec.message(), FailureKind::Io);
  return ok();
}

// Search and creation share one lock, so two first calls cannot add the account twice. The caller
// gets a copy; changes to it reach the state through update_account.
Account State::demo_account() {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(accounts_.begin(), accounts_.end(), [](const Account& a) { return a.id == "demo"; });
  if (found != accounts_.end()) return *found;
  Account demo;
  demo.id = "demo";
  demo.name = "Demo";
  demo.email = "demo@localhost";
  // 10 GiB, or 10737418240 bytes. The LL keeps the product in 64 bits, as it would overflow an
  // int.
  demo.max_total_bytes = 10LL * 1024 * 1024 * 1024;
  demo.max_total_files = 100000;
  demo.max_monthly_upload_bytes = 50LL * 1024 * 1024 * 1024;
  accounts_.push_back(demo);
  (void)save_locked();
  return demo;
}

Status State::create_account(const Account& account) {
  if (account.id.empty()) return fail("an account needs an id", FailureKind::InvalidArgument, 422);
  std::lock_guard lock(mutex_);
  // The search runs under the lock that also covers the insertion, which keeps ids unique; the
  // other methods rely on that by stopping at the first match.
  for (const auto& a : accounts_)
    if (a.id == account.id) return fail("account " + account.id + " exists", FailureKind::Refused, 409);
  accounts_.push_back(account);
  return save_locked();
}

// Builds prefix plus 40 random hex digits and stores the digest of that whole text, so find_key
// matches only when the prefix is presented too. The key is returned after the save has succeeded;
// on an error the caller gets no key.
Result<std::string> State::issue_key(const std::string& account_id, const std::string& name, KeyKind kind) {
  std::string secret = random_hex(20);
  if (secret.empty()) return fail("no random bytes for a key", FailureKind::Other);
  std::string key;
  switch (kind) {
    case KeyKind::AppToken: key = std::string(build::kAppTokenPrefix) + secret; break;
    case KeyKind::ServiceToken: key = std::string(build::kServiceTokenPrefix) + secret; break;
    case KeyKind::Plain: key = "key-" + secret; break;
  }
  std::lock_guard lock(mutex_);
  bool known = std::any_of(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == account_id; });
  if (!known) return fail("no account " + account_id, FailureKind::NotFound);
  keys_.push_back(KeyRecord{sha256_hex(key), account_id, name, kind, false, false});
  if (auto saved = save_locked(); !saved) return saved.error();
  return key;
}

// Hashing happens before the lock is taken, to keep the locked part short. Revoked records are
// passed over, so a revoked key looks the same as an unknown one.
std::optional<KeyRecord> State::find_key(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  const std::string digest = sha256_hex(key);
  std::lock_guard lock(mutex_);
  for (const auto& k : keys_) {
    if (k.digest == digest && !k.revoked) return k;
  }
  return std::nullopt;
}

// The record stays in the list with its flag set. A second call for the same key finds no live
// record and returns false.
bool State::revoke_key(const std::string& key) {
  const std::string digest = sha256_hex(key);
  std::lock_guard lock(mutex_);
  for (auto& k : keys_) {
    if (k.digest == digest && !k.revoked) {
      k.revoked = true;
      (void)save_locked();
      return true;
    }
  }
  return false;
}

std::optional<Account> State::account(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& a : accounts_) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

void State::count_upload(const std::string& account_id, long long bytes, const std::string& month) {
  std::lock_guard lock(mutex_);
  for (auto& a : accounts_) {
    if (a.id != account_id) continue;
    // Any difference in the month resets the counters, not just a later one. With 7 files counted
    // in "2024-05", an upload of 100 bytes in "2024-06" leaves 1 file and 100 bytes.
    if (a.month != month) {
      a.month = month;
      a.monthly_uploaded_files = 0;
      a.monthly_uploaded_bytes = 0;
    }
    a.monthly_uploaded_files += 1;
    a.monthly_uploaded_bytes += bytes;
    (void)save_locked();
    return;
  }
}

// Replaces the whole record with that id, name, month and unset totals included, so start from a
// copy returned by account().
bool State::update_account(const Account& account) {
  std::lock_guard lock(mutex_);
  for (auto& a : accounts_) {
    if (a.id == account.id) {
      a = account;
      (void)save_locked();
      return true;
    }
  }
  return false;
}

}  // namespace vt::devservice
