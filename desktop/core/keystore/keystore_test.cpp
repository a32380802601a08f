/*
 * Checks how account ids become credential names, how keys are encoded and decoded, and what the
 * cache does after success, absence and failure. The fixture joins one KeyStore to an in-memory
 * credential store and a clock that the tests advance by hand. Tests plant entries behind the
 * store's back, switch failures on in the fake, and count recorded calls to tell a cached answer
 * from a real read. The order of steps inside a test matters, because a lookup leaves a cache
 * entry that later lines rely on.
 */
#include "desktop/core/keystore/keystore.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "platform/credentials_fake.h"

namespace vt::core {
namespace {

using platform::FakeCredentials;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Blob = std::vector<std::uint8_t>;

// Starts the message of an error found just now; a read failure repeated from the cache comes back
// without it.
constexpr std::string_view kPrefix = "Хранилище ключей Windows: ";

// Writes the low byte of a unit first, whatever the host's byte order: u"я" is 0x044f and becomes
// 4f 04.
Blob utf16le(std::u16string_view units) {
  Blob blob;
  for (char16_t u : units) {
    blob.push_back(static_cast<std::uint8_t>(u & 0xff));
    blob.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return blob;
}

// Needed for letters longer than one byte, since std::string(n, c) can repeat just a single char.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class KeyStoreTest : public testing::Test {
 protected:
  // Puts an entry straight into the fake's map, so the store's cache knows nothing of it and no
  // call is recorded.
  void seed(const std::string& target, Blob blob) {
    credentials.entries[target] = platform::Credential{target, "", std::move(blob), {}, ""};
  }

  // The store is built from the clock and the credentials, so both must be declared before it.
  FakeClock clock;
  FakeCredentials credentials;
  KeyStore store{credentials, clock};
};

TEST(KeyEntry, NamesFollowTheAccountId) {
  struct Case {
    std::string id, user, target;
  };
  // Just the exact id "default" gets the bare "api-key" name. Another case, a trailing space or an
  // empty id takes the "api-key-" form, so "Default" and "default" are separate entries.
  const Case cases[] = {
      {"default", "api-key", "api-key.Varnotek CDN"},
      {"Default", "api-key-Default", "api-key-Default.Varnotek CDN"},
      {"default ", "api-key-default ", "api-key-default .Varnotek CDN"},
      {"", "api-key-", "api-key-.Varnotek CDN"},
      {"2", "api-key-2", "api-key-2.Varnotek CDN"},
      {"Рабочий", "api-key-Рабочий", "api-key-Рабочий.Varnotek CDN"},
  };
  for (const auto& c : cases) {
    auto entry = key_entry(c.id);
    ASSERT_TRUE(entry) << c.id;
    EXPECT_EQ(entry->service, "Varnotek CDN");
    EXPECT_EQ(entry->user_name, c.user) << c.id;
    EXPECT_EQ(entry->target_name, c.target) << c.id;
  }
}

TEST(KeyEntry, NamesTheStoreWouldRefuse) {
  struct Case {
    std::string id, text;
  };
  const Case cases[] = {
      {std::string(505, 'a'), ""},  // "api-key-" + 505 = 513 units: the longest user name
      {std::string(506, 'a'), "Attribute 'username' is longer than platform limit of 513 chars"},
      {repeat("я", 505), ""},  // length counts UTF-16 units, not bytes
      {std::string("a\0b", 3), "Attribute username is invalid: contains a NUL character"},
      {"\xff", "Attribute username is invalid: not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto entry = key_entry(c.id);
    // An empty text marks an id that must be accepted. The size is printed instead of the id
    // because some ids are very long or not valid text.
    if (c.text.empty()) {
      EXPECT_TRUE(entry) << c.id.size();
      continue;
    }
    ASSERT_FALSE(entry) << c.id.size();
    EXPECT_EQ(entry.error().message, std::string(kPrefix) + c.text);
  }
}

TEST_F(KeyStoreTest, StoredKeyIsUtf16LittleEndianWithoutTerminator) {
  struct Case {
    std::string key;
    Blob blob;
  };
  // The last row is U+1F511: less 0x10000 it is 0xf511, whose upper bits 0x3d give d83d and lower
  // ten bits 0x111 give dd11, so the bytes are 3d d8 11 dd.
  const Case cases[] = {
      {"vta_k1", {'v', 0, 't', 0, 'a', 0, '_', 0, 'k', 0, '1', 0}},
      {"", {}},
      {"ключ", utf16le(u"ключ")},
      {"a\U0001F511", {'a', 0, 0x3d, 0xd8, 0x11, 0xdd}},  // a surrogate pair, low unit first
  };
  // The rows share one account, so this also shows that a second store replaces the first blob,
  // even with an empty one.
  for (const auto& c : cases) {
    ASSERT_TRUE(store.store_api_key("work", c.key)) << c.key;
    const auto& stored = credentials.entries.at("api-key-work.Varnotek CDN");
    EXPECT_EQ(stored.blob, c.blob) << c.key;
    EXPECT_EQ(stored.user_name, "api-key-work");
    EXPECT_EQ(stored.persist, platform::CredPersist::Enterprise);
  }
}

TEST_F(KeyStoreTest, KeyLimitAndEncodingAreCheckedBeforeWriting) {
  struct Case {
    std::string key, text;
  };
  // The limit applies to the encoded size: 1280 ASCII letters make exactly 2560 bytes and pass,
  // 1281 make 2562. The third row has 1280 characters, but its last one takes two units, so it is
  // 1281 units and fails as well.
  const Case cases[] = {
      {std::string(1280, 'k'), ""},
      {std::string(1281, 'k'),
       "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      {std::string(1279, 'k') + "\U0001F511", "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      {"bad\xc3", "Data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    // The accepted first row records a write, which would spoil the zero count checked below.
    credentials.calls.clear();
    auto stored = store.store_api_key("default", c.key);
    if (c.text.empty()) {
      EXPECT_TRUE(stored);
      continue;
    }
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, std::string(kPrefix) + c.text);
    EXPECT_EQ(credentials.count_calls("write"), 0u);
  }
}

TEST_F(KeyStoreTest, ReadDecodesTheBlob) {
  struct Case {
    Blob blob;
    std::optional<std::string> key;  // nullopt: the read fails on the encoding
  };
  const Case cases[] = {
      {utf16le(u"vta_токен"), "vta_токен"},
      {{}, ""},  // an empty blob is an empty key, not the absence of one
      {{'a', 0, 0x3d, 0xd8, 0x11, 0xdd}, "a\U0001F511"},
      {{'a', 0, 'b'}, std::nullopt},       // odd number of bytes
      {{0x3d, 0xd8}, std::nullopt},        // a lone high surrogate
      {{0x11, 0xdd, 'a', 0}, std::nullopt},  // a lone low surrogate
  };
  // A new id for each row, because the store remembers the answer for an account and would return
  // an earlier row's key.
  int account = 0;
  for (const auto& c : cases) {
    const std::string id = "acc" + std::to_string(account++);
    seed("api-key-" + id + ".Varnotek CDN", c.blob);
    auto read = store.api_key_for(id);
    if (c.key) {
      ASSERT_TRUE(read) << id;
      EXPECT_EQ(read->value_or("<none>"), *c.key) << id;
    } else {
      ASSERT_FALSE(read) << id;
      EXPECT_EQ(read.error().message, std::string(kPrefix) + "Data is not UTF-8 encoded");
    }
  }
}

TEST_F(KeyStoreTest, PresentAndAbsentKeysAreReadOnce) {
  seed("api-key.Varnotek CDN", utf16le(u"k"));
  // Six lookups cost two reads: the first round asks the credentials once for each id, and the
  // later rounds are answered from the cache, the absence included.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(store.api_key_for("default")->value_or(""), "k");
    auto absent = store.api_key_for("Default");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
  }
  EXPECT_EQ(credentials.count_calls("read"), 2u);

  // A stored key replaces the remembered absence without another read.
  ASSERT_TRUE(store.store_api_key("Default", "new"));
  EXPECT_EQ(store.api_key_for("Default")->value_or(""), "new");
  EXPECT_EQ(credentials.count_calls("read"), 2u);
}

TEST_F(KeyStoreTest, ReadFailureIsRepeatedFromTheCacheFor300Seconds) {
  credentials.fail_read = platform::ERROR_NO_SUCH_LOGON_SESSION;
  const std::string text = "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";

  auto first = store.api_key_for("default");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, std::string(kPrefix) + text);
  // From here the credentials work and hold a key, so another failure can come from nowhere but
  // the cache.
  credentials.fail_read.reset();
  seed("api-key.Varnotek CDN", utf16le(u"k"));

  clock.advance(milliseconds(299'900));
  auto repeated = store.api_key_for("default");
  ASSERT_FALSE(repeated);
  // The cached failure keeps the bare text, so callers must not expect the prefix on a repeat.
  EXPECT_EQ(repeated.error().message, text);
  EXPECT_EQ(repeated.error().kind, FailureKind::Io);
  EXPECT_EQ(credentials.count_calls("read"), 1u);

  // This brings the age to exactly 300 s (299.9 + 0.1), where the failure no longer counts and the
  // credentials are asked again.
  clock.advance(milliseconds(100));
  EXPECT_EQ(store.api_key_for("default")->value_or(""), "k");
  EXPECT_EQ(credentials.count_calls("read"), 2u);
  // The successful read has replaced the failure in the cache, so the count stays at 2.
  EXPECT_EQ(store.api_key_for("default")->value_or(""), "k");
  EXPECT_EQ(credentials.count_calls("read"), 2u);
}

TEST_F(KeyStoreTest, FailureStampedInTheFutureIsStillRepeated) {
  // The stamp lies 600 s ahead, so its age is -600 s. That must count as younger than 300 s, not
  // as expired.
  store.cache_api_key("default", CachedFailure{"stale", clock.steady_now() + seconds(600)});
  auto read = store.api_key_for("default");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "stale");
  EXPECT_EQ(credentials.count_calls("read"), 0u);
}

TEST_F(KeyStoreTest, StoreFailureTexts) {
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  // 1312 gets the "Couldn't access" wording and the other codes the general one; 1783 has no name
  // in the texts and is shown as a number.
  const Case cases[] = {
      {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {1783, "Platform secure storage failure: Windows error code 1783"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh fake and store for each code, or the failure remembered for "default" in one row
    // would answer the next.
    FakeCredentials failing;
    KeyStore fresh(failing, clock);
    failing.fail_read = failing.fail_write = failing.fail_remove = c.code;
    EXPECT_EQ(fresh.api_key_for("default").error().message, std::string(kPrefix) + c.text);
    EXPECT_EQ(fresh.store_api_key("x", "k").error().message, std::string(kPrefix) + c.text);
    EXPECT_EQ(fresh.forget_api_key("x").error().message, std::string(kPrefix) + c.text);
  }
}

TEST_F(KeyStoreTest, FailedWriteLeavesNoCacheEntry) {
  // Leaves "old" both in the credentials and in the cache.
  ASSERT_TRUE(store.store_api_key("default", "old"));
  credentials.fail_write = 1783;
  ASSERT_FALSE(store.store_api_key("default", "new"));
  EXPECT_EQ(store.api_key_for("default")->value_or(""), "old");
  // One read proves that the failed write dropped the cached "old": had it stayed, the count would
  // be 0, and had "new" been cached, the lookup would return it.
  EXPECT_EQ(credentials.count_calls("read"), 1u);
}

TEST_F(KeyStoreTest, ForgetDeletesAndAlwaysDropsTheCacheEntry) {
  ASSERT_TRUE(store.store_api_key("default", "k"));
  ASSERT_TRUE(store.forget_api_key("default"));
  EXPECT_TRUE(credentials.entries.empty());
  // This lookup also makes the store remember that the key is absent, which the next step depends
  // on.
  EXPECT_FALSE(store.api_key_for("default")->has_value());

  // Not found counts as success, and the remembered absence is dropped too.
  ASSERT_TRUE(store.forget_api_key("default"));
  seed("api-key.Varnotek CDN", utf16le(u"elsewhere"));
  EXPECT_EQ(store.api_key_for("default")->value_or(""), "elsewhere");

  // A failed delete is returned, and the next read asks the store again.
  credentials.fail_remove = platform::ERROR_NO_SUCH_LOGON_SESSION;
  auto forgotten = store.forget_api_key("default");
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error().code, static_cast<long>(platform::ERROR_NO_SUCH_LOGON_SESSION));
  // Taken after the failed delete, so the one extra read below can be due just to the dropped
  // cache entry.
  const auto reads = credentials.count_calls("read");
  EXPECT_EQ(store.api_key_for("default")->value_or(""), "elsewhere");
  EXPECT_EQ(credentials.count_calls("read"), reads + 1);
}

TEST_F(KeyStoreTest, RefusedNamesTouchNeitherStoreNorCache) {
  // The explicit length keeps the NUL; without it the string would end after "a".
  const std::string bad("a\0b", 3);
  // Plants a cache entry under a name that could not be written, to show that a refused forget
  // returns before it reaches the cache. The lookup then answers from the cache without rejecting
  // the name.
  store.cache_api_key(bad, CachedKey{"cached"});
  auto forgotten = store.forget_api_key(bad);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(store.api_key_for(bad)->value_or(""), "cached");
  EXPECT_TRUE(credentials.calls.empty());
}

}  // namespace
}  // namespace vt::core
