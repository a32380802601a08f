/*
 * Reads, writes and deletes account keys in the platform's credential store, behind an in-memory
 * cache. key_entry() derives and checks the credential's names before the store is asked, and the
 * key is stored as UTF-16 bytes, low byte first. A read caches the key, its absence or the
 * failure; a write clears the entry first and refills it only on success; a delete clears it
 * afterwards. The cache lock covers single cache accesses, so two threads may ask the store for
 * the same account at once.
 */
#include "desktop/core/keystore/keystore.h"

#include <unicode/ustring.h>

#include <chrono>
#include <vector>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"

namespace vt::core {
namespace {

// Limits remembered failures only; a cached key or a cached absence has no expiry.
constexpr auto kFailureMemory = std::chrono::seconds(300);
constexpr std::string_view kKeyAttribute = "password encoded as UTF-16";
constexpr std::string_view kComment = "Varnotek CDN desktop client: account key";

Failure bad_encoding() { return fail("Data is not UTF-8 encoded", FailureKind::Parse); }

Failure too_long(std::string_view attribute, std::size_t limit) {
  return fail(fill_placeholders("Attribute '{name}' is longer than platform limit of {n} chars",
                                {{"name", std::string(attribute)}, {"n", std::to_string(limit)}}),
              FailureKind::InvalidArgument);
}

Failure invalid(std::string_view attribute, std::string_view reason) {
  return fail(fill_placeholders("Attribute {name} is invalid: {reason}",
                                {{"name", std::string(attribute)}, {"reason", std::string(reason)}}),
              FailureKind::InvalidArgument);
}

// What the user sees of a key-store failure: the translated prefix and the store's text.
Failure key_store_error(const Failure& store_failure) {
  return fail(tr("Хранилище ключей Windows") + ": " + store_failure.message, store_failure.kind,
              store_failure.code);
}

// The store's own failure turned into this module's failure text.
Failure from_store(const Failure& platform_failure) {
  // This code means that the logon session is missing, so the text speaks of access to the store
  // and not of a failure inside it.
  const bool no_access =
      platform_failure.code == static_cast<long>(platform::ERROR_NO_SUCH_LOGON_SESSION);
  std::string text = no_access ? "Couldn't access platform secure storage: "
                               : "Platform secure storage failure: ";
  // Kind and code are passed on unchanged, so callers can still tell failures apart once the text
  // is rewritten.
  return fail(text + platform_failure.message, platform_failure.kind, platform_failure.code);
}

bool is_not_found(const Failure& failure) {
  return failure.code == static_cast<long>(platform::ERROR_NOT_FOUND);
}

// Converts in two passes: the first has no buffer and only measures, so its overflow status is
// expected and not an error. Malformed UTF-8 gives nullopt. The size is narrowed to int32_t, so
// callers must check it against INT32_MAX beforehand.
std::optional<std::u16string> to_utf16(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  // The buffer has exactly `length` units and no room for a terminator; ICU reports that as a
  // warning, which U_FAILURE does not count.
  u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// The same two passes in the other direction; an unpaired surrogate gives nullopt.
std::optional<std::string> to_utf8(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

Result<std::vector<std::uint8_t>> encode_key(std::string_view key) {
  if (key.size() > static_cast<std::size_t>(INT32_MAX)) return bad_encoding();
  auto units = to_utf16(key);
  if (!units) return bad_encoding();
  // The blob limit is in bytes and each UTF-16 unit takes two: 40 ASCII characters need 80 bytes,
  // and a character outside the basic plane needs four.
  if (units->size() * 2 > platform::CRED_MAX_CREDENTIAL_BLOB_SIZE)
    return too_long(kKeyAttribute, platform::CRED_MAX_CREDENTIAL_BLOB_SIZE);
  std::vector<std::uint8_t> blob;
  blob.reserve(units->size() * 2);
  for (char16_t unit : *units) {
    // Low byte first whatever the machine's byte order: U+044F is stored as 4F 04. decode_key()
    // relies on this order.
    blob.push_back(static_cast<std::uint8_t>(unit & 0xff));
    blob.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return blob;
}

Result<std::string> decode_key(const std::vector<std::uint8_t>& blob) {
  // An odd number of bytes cannot be whole UTF-16 units, and the second test keeps the length
  // within what to_utf8() can take.
  if (blob.size() % 2 != 0 || blob.size() / 2 > static_cast<std::size_t>(INT32_MAX))
    return bad_encoding();
  std::u16string units(blob.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  auto text = to_utf8(units);
  if (!text) return bad_encoding();
  return std::move(*text);
}

Status check_name(std::string_view attribute, std::string_view name, std::size_t limit) {
  // The store keeps names as zero-terminated strings: a NUL would cut the name short and
  // make two accounts share one credential.
  if (name.find('\0') != std::string_view::npos) return invalid(attribute, "contains a NUL character");
  if (name.size() > static_cast<std::size_t>(INT32_MAX)) return too_long(attribute, limit);
  auto units = to_utf16(name);
  if (!units) return invalid(attribute, "not valid UTF-8");
  // The limit counts UTF-16 units, not UTF-8 bytes, so a Cyrillic name may have twice as many
  // bytes as it has units.
  if (units->size() > limit) return too_long(attribute, limit);
  return ok();
}

}  // namespace

Result<KeyEntry> key_entry(std::string_view account_id) {
  KeyEntry entry;
  entry.service = std::string(vt::build::kProductName);
  // "default" gives "api-key" and "work" gives "api-key-work". Existing credentials are found by
  // these names, so changing the scheme would make stored keys unreachable.
  entry.user_name = account_id == "default" ? "api-key" : "api-key-" + std::string(account_id);
  entry.target_name = entry.user_name + "." + entry.service;
  if (auto checked = check_name("username", entry.user_name, platform::CRED_MAX_USERNAME_LENGTH); !checked)
    return key_store_error(checked.error());
  if (auto checked = check_name("target", entry.target_name,
                                platform::CRED_MAX_GENERIC_TARGET_NAME_LENGTH);
      !checked)
    return key_store_error(checked.error());
  return entry;
}

Result<std::optional<std::string>> KeyStore::api_key_for(std::string_view account_id) {
  if (auto entry = cached(account_id)) {
    // The cached value may itself be empty, so a known absence is also answered without asking the
    // store.
    if (auto* key = std::get_if<CachedKey>(&*entry)) return key->key;
    const auto& failure = std::get<CachedFailure>(*entry);
    // Whole seconds are compared: at 299.9 s the failure is still repeated, at 300 s the store is
    // asked again.
    const auto elapsed = clock_.steady_now() - failure.at;
    // A failure stamped in the future can only come from a clock that jumped: keep it.
    if (elapsed < std::chrono::steady_clock::duration::zero() ||
        std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kFailureMemory)
      return fail(failure.text, FailureKind::Io);
  }

  auto entry = key_entry(account_id);
  if (!entry) return entry.error();

  auto read = credentials_.read(entry->target_name);
  if (!read) {
    // A missing credential is a normal answer, not a failure: it is cached as a CachedKey without
    // a value.
    if (is_not_found(read.error())) {
      cache_api_key(account_id, CachedKey{});
      return std::optional<std::string>();
    }
    Failure failure = from_store(read.error());
    // The time is taken after the read has returned, so a slow store does not use up part of the
    // 300 s.
    cache_api_key(account_id, CachedFailure{failure.message, clock_.steady_now()});
    return key_store_error(failure);
  }
  auto key = decode_key(read->blob);
  if (!key) {
    // A blob that cannot be decoded is remembered like a store failure, for the same time.
    cache_api_key(account_id, CachedFailure{key.error().message, clock_.steady_now()});
    return key_store_error(key.error());
  }
  // The cache must take its copy before the next line moves the key out.
  cache_api_key(account_id, CachedKey{*key});
  return std::optional<std::string>(std::move(*key));
}

Status KeyStore::store_api_key(std::string_view account_id, std::string_view key) {
  // Dropped before anything can fail, so no early return below leaves an old key or failure in the
  // cache.
  uncache(account_id);
  auto entry = key_entry(account_id);
  if (!entry) return entry.error();
  auto blob = encode_key(key);
  if (!blob) return key_store_error(blob.error());

  platform::Credential credential;
  credential.target_name = entry->target_name;
  credential.user_name = entry->user_name;
  credential.blob = std::move(*blob);
  credential.persist = platform::CredPersist::Enterprise;
  credential.comment = std::string(kComment);
  if (auto written = credentials_.write(credential); !written)
    return key_store_error(from_store(written.error()));
  cache_api_key(account_id, CachedKey{std::string(key)});
  return ok();
}

Status KeyStore::forget_api_key(std::string_view account_id) {
  auto entry = key_entry(account_id);
  if (!entry) return entry.error();
  Status result = ok();
  if (auto removed = credentials_.remove(entry->target_name); !removed && !is_not_found(removed.error()))
    result = key_store_error(from_store(removed.error()));
  // Clearing after the removal also drops a key that a concurrent read cached while the removal
  // was running.
  uncache(account_id);
  return result;
}

void KeyStore::cache_api_key(std::string_view account_id, KeyCacheEntry entry) {
  std::lock_guard lock(cache_mutex_);
  key_cache_.insert_or_assign(std::string(account_id), std::move(entry));
}

// Returns a copy, so the caller can use the entry after the lock is released, even if another
// thread replaces it.
std::optional<KeyCacheEntry> KeyStore::cached(std::string_view account_id) const {
  std::lock_guard lock(cache_mutex_);
  auto found = key_cache_.find(account_id);
  if (found == key_cache_.end()) return std::nullopt;
  return found->second;
}

void KeyStore::uncache(std::string_view account_id) {
  std::lock_guard lock(cache_mutex_);
  if (auto found = key_cache_.find(account_id); found != key_cache_.end()) key_cache_.erase(found);
}

// Never destroyed: workers still running while the program exits (a link copy, an update
// check) may reach for a key after the statics would have gone.
KeyStore& key_store() {
  // Created before the store, which keeps a reference to it. Initialisation of function-local
  // statics is thread-safe, so concurrent first calls get the same store.
  static auto* const credentials = platform::make_secret_service_credentials().release();
  static auto* const store = new KeyStore(*credentials, system_clock());
  return *store;
}

}  // namespace vt::core
