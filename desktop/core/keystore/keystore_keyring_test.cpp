// The key store over the real Secret Service, run inside tests/tools/with-session-bus with
// an unlocked gnome-keyring. VT_TEST_SECRET is a fresh key that must never appear in the
// output or in any file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/core/keystore/keystore.h"

namespace vt::core {
namespace {

TEST(KeyStoreOnKeyring, StoreReadForgetRoundTrip) {
  const char* secret_env = std::getenv("VT_TEST_SECRET");
  ASSERT_NE(secret_env, nullptr) << "run me through tests/tools/with-session-bus --secret-env";
  const std::string key = std::string("vta_") + secret_env + "-ключ";

  auto credentials = platform::make_secret_service_credentials();
  for (const std::string id : {"default", "Default", "Рабочий 2"}) {
    SCOPED_TRACE(id);
    KeyStore writer(*credentials, system_clock());
    ASSERT_TRUE(writer.store_api_key(id, key + id));

    // A second store has an empty cache, so this read really goes to the keyring.
    KeyStore reader(*credentials, system_clock());
    auto read = reader.api_key_for(id);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE(**read == key + id) << "the key read back differs from the key stored";

    auto raw = credentials->read(key_entry(id)->target_name);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->user_name, key_entry(id)->user_name);
    EXPECT_EQ(raw->blob.size() % 2, 0u);

    ASSERT_TRUE(reader.forget_api_key(id));
    KeyStore after(*credentials, system_clock());
    auto gone = after.api_key_for(id);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
    EXPECT_TRUE(after.forget_api_key(id)) << "forgetting a missing key succeeds";
  }
}

TEST(KeyStoreOnKeyring, EmptyKeyIsAKey) {
  auto credentials = platform::make_secret_service_credentials();
  KeyStore writer(*credentials, system_clock());
  ASSERT_TRUE(writer.store_api_key("empty", ""));
  KeyStore reader(*credentials, system_clock());
  auto read = reader.api_key_for("empty");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, "");
  ASSERT_TRUE(reader.forget_api_key("empty"));
}

}  // namespace
}  // namespace vt::core
