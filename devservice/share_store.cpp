/*
 * Keeps share links in a map by id, backed by a log that is replayed when the store is opened.
 * Every saved change appends the whole share, so on replay the last record for an id wins.
 * Creating, updating and removing write to the log first and touch the map only once that has
 * succeeded. The public calls share one mutex, which covers the map, the next id and the appends.
 */
#include "devservice/share_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "devservice/content_store.h"
#include "devservice/state.h"

namespace vt::devservice {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kIterations = 20000;

// The salt goes in as its hexadecimal text, not as decoded bytes, so the text cut out of a stored
// digest can be passed back unchanged. The 32 bytes of output become 64 characters.
std::string derive(const std::string& password, const std::string& salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), kIterations,
                    EVP_sha256(), sizeof out, out);
  return to_hex(out, sizeof out);
}

// Builds four fields separated by '$', a sign that cannot occur in the hexadecimal ones. The new
// salt on each call gives the same password a different digest every time.
std::string password_digest(const std::string& password) {
  const std::string salt = random_hex(16);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + salt + "$" + derive(password, salt);
}

bool password_matches(const std::string& digest, const std::string& password) {
  // In "pbkdf2-sha256$20000$ab$cd" the first two separators are at 13 and 19, so the salt starts
  // at 20, ends at 22, and the expected value starts at 23.
  const size_t salt_start = digest.find('$', digest.find('$') + 1) + 1;
  const size_t salt_end = digest.find('$', salt_start);
  // When a separator is missing, find gives npos and adding 1 wraps to 0, which is why a start of
  // 0 means a malformed digest.
  if (salt_start == 0 || salt_end == std::string::npos) return false;
  const std::string expected = digest.substr(salt_end + 1);
  const std::string actual = derive(password, digest.substr(salt_start, salt_end - salt_start));
  // CRYPTO_memcmp takes the same time wherever the values differ, but it reads both to the given
  // length, so the sizes must be compared first.
  return expected.size() == actual.size() && CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

// The member names must stay in step with those read back in open(), which throws on a missing
// one. "password" holds the digest, and a null "max_downloads" means no limit.
json to_json(const Share& s) {
  return {{"t", "share"},
          {"id", s.id},
          {"account", s.account},
          {"token", s.token},
          {"file", s.file_id},
          {"name", s.name},
          {"enabled", s.enabled},
          {"password", s.password_digest},
          {"expires", s.expires_ms},
          {"max_downloads", s.max_downloads ? json(*s.max_downloads) : json(nullptr)},
          {"downloads", s.downloads},
          {"created", s.created_ms}};
}

Failure invalid(const std::string& message) { return fail(message, FailureKind::InvalidArgument, 422); }

}  // namespace

Result<std::unique_ptr<ShareStore>> ShareStore::open(const fs::path& folder, const Clock& clock) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message(), FailureKind::Io);
  std::unique_ptr<ShareStore> store(new ShareStore(clock));
  // The pointer stays valid when the unique_ptr is moved, because the store itself does not move.
  ShareStore* raw = store.get();
  auto log = StoreLog::open(folder / "shares.log", [raw](const json& record) -> Status {
    const std::string type = record.at("t").get<std::string>();
    const int64_t id = record.at("id").get<int64_t>();
    // Removal records count as well, so the id of a removed share is not given out again.
    raw->next_id_ = std::max(raw->next_id_, id + 1);
    if (type == "share_removed") {
      raw->shares_.erase(id);
      return ok();
    }
    if (type != "share") return fail("unknown record type \"" + type + "\"", FailureKind::Parse);
    Share s;
    s.id = id;
    s.account = record.at("account").get<std::string>();
    s.token = record.at("token").get<std::string>();
    s.file_id = record.at("file").get<int64_t>();
    s.name = record.at("name").get<std::string>();
    s.enabled = record.at("enabled").get<bool>();
    s.password_digest = record.at("password").get<std::string>();
    s.expires_ms = record.at("expires").get<int64_t>();
    if (!record.at("max_downloads").is_null()) s.max_downloads = record.at("max_downloads").get<int64_t>();
    s.downloads = record.at("downloads").get<int64_t>();
    s.created_ms = record.at("created").get<int64_t>();
    raw->shares_[id] = std::move(s);
    return ok();
  });
  if (!log) return log.error();
  store->log_ = std::move(*log);
  // Rewrites only once the log has far outgrown its content: with 10 shares, from 1021 lines on.
  if (store->log_->lines() > 2 * store->shares_.size() + 1000) {
    auto rewritten = store->log_->rewrite([&](const StoreLog::Emit& emit, const StoreLog::EmitLine&) {
      for (const auto& [id, share] : store->shares_) emit(to_json(share));
      emit({{"t", "share_removed"}, {"id", store->next_id_ - 1}});
    });
    if (!rewritten) return rewritten.error();
  }
  return store;
}

int64_t ShareStore::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count();
}

// The caller must hold mutex_.
Status ShareStore::save_locked(const Share& share) { return log_->append(to_json(share)); }

Result<Share> ShareStore::create(const std::string& account, const NewShare& request) {
  if (request.ttl_seconds && *request.ttl_seconds <= 0) return invalid("ttl_seconds must be positive");
  if (request.max_downloads && *request.max_downloads <= 0) return invalid("max_downloads must be positive");
  if (request.name && request.name->size() > 255) return invalid("name longer than 255 bytes");
  Share share;
  share.account = account;
  share.token = random_hex(12);
  share.file_id = request.file_id;
  share.name = request.name.value_or("");
  // An empty password means none. The costly derivation runs here, before the lock is taken, so it
  // does not hold up other calls.
  if (request.password && !request.password->empty()) share.password_digest = password_digest(*request.password);
  share.created_ms = now_ms();
  if (request.ttl_seconds) share.expires_ms = share.created_ms + *request.ttl_seconds * 1000;
  share.max_downloads = request.max_downloads;
  std::lock_guard lock(mutex_);
  // The id is used up even if the append fails, which leaves a gap but never a duplicate.
  share.id = next_id_++;
  if (auto saved = save_locked(share); !saved) return saved.error();
  shares_[share.id] = share;
  return share;
}

std::vector<Share> ShareStore::list(const std::string& account, size_t limit) {
  std::lock_guard lock(mutex_);
  std::vector<Share> found;
  // Ids grow with each share, so walking backwards gives the newest first. The limit counts only
  // shares of this account.
  for (auto it = shares_.rbegin(); it != shares_.rend() && found.size() < limit; ++it) {
    if (it->second.account == account) found.push_back(it->second);
  }
  return found;
}

Result<Share> ShareStore::update(const std::string& account, int64_t id, const json& patch) {
  if (!patch.is_object()) return invalid("the change must be an object");
  std::lock_guard lock(mutex_);
  auto found = shares_.find(id);
  // A share of another account gets the same answer as one that does not exist.
  if (found == shares_.end() || found->second.account != account) return fail("Share not found", FailureKind::NotFound, 404);
  // Changes go to a copy, so one bad member rejects the whole patch, including members already
  // applied.
  Share share = found->second;
  for (const auto& [member, value] : patch.items()) {
    if (member == "enabled") {
      if (!value.is_boolean()) return invalid("enabled must be true or false");
      share.enabled = value.get<bool>();
    } else if (member == "name") {
      if (!value.is_null() && !value.is_string()) return invalid("name must be text or null");
      share.name = value.is_null() ? "" : value.get<std::string>();
    } else if (member == "password") {
      if (!value.is_null() && !value.is_string()) return invalid("password must be text or null");
      const std::string password = value.is_null() ? "" : value.get<std::string>();
      share.password_digest = password.empty() ? "" : password_digest(password);
    } else if (member == "max_downloads") {
      // A number written as 5.0 is refused too, as JSON parsing makes it a float.
      if (!value.is_null() && !(value.is_number_integer() && value.get<int64_t>() > 0))
        return invalid("max_downloads must be a positive whole number or null");
      share.max_downloads = value.is_null() ? std::nullopt : std::optional<int64_t>(value.get<int64_t>());
    } else if (member == "ttl_seconds") {
      if (!value.is_null() && !(value.is_number_integer() && value.get<int64_t>() > 0))
        return invalid("ttl_seconds must be a positive whole number or null");
      // The new lifetime runs from now, not from creation: 60 sets the expiry 60000 ms ahead. Null
      // stores 0, which means no expiry.
      share.expires_ms = value.is_null() ? 0 : now_ms() + value.get<int64_t>() * 1000;
    } else {
      return invalid("unknown member " + member);
    }
  }
  if (auto saved = save_locked(share); !saved) return saved.error();
  found->second = share;
  return share;
}

Status ShareStore::remove(const std::string& account, int64_t id) {
  std::lock_guard lock(mutex_);
  auto found = shares_.find(id);
  if (found == shares_.end() || found->second.account != account) return fail("Share not found", FailureKind::NotFound, 404);
  if (auto saved = log_->append({{"t", "share_removed"}, {"id", id}}); !saved) return saved;
  shares_.erase(found);
  return ok();
}

// Checks only that the share is enabled; expiry, download limit and password are left to
// admit_download.
std::optional<Share> ShareStore::find_by_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, share] : shares_)
    if (share.token == token && share.enabled) return share;
  return std::nullopt;
}

// Checks and counts under one lock, so two requests cannot both take the last download. With a
// limit of 2 and 1 used, this call is admitted and the next gets 410.
Result<Share> ShareStore::admit_download(const std::string& token, const std::string& password) {
  std::lock_guard lock(mutex_);
  for (auto& [id, share] : shares_) {
    if (share.token != token) continue;
    // Leads to the 404 below, so a disabled link looks like an unknown one.
    if (!share.enabled) break;
    if (share.expires_ms > 0 && share.expires_ms <= now_ms()) return fail("This link has expired", FailureKind::Refused, 410);
    if (share.max_downloads && share.downloads >= *share.max_downloads)
      return fail("This link has been used up", FailureKind::Refused, 410);
    // Comes before the count, so a wrong password does not use up a download.
    if (!share.password_digest.empty() && !password_matches(share.password_digest, password))
      return fail(password.empty() ? "Password required" : "Wrong password", FailureKind::Refused, 401);
    share.downloads += 1;
    if (auto saved = save_locked(share); !saved) return saved.error();
    return share;
  }
  return fail("Share not found", FailureKind::NotFound, 404);
}

}  // namespace vt::devservice
