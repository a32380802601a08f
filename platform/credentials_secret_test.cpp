// Runs inside tests/tools/with-session-bus with an unlocked gnome-keyring; VT_TEST_SECRET is a
// fresh secret that must never show up in the output or in a file.
#include <libsecret/secret.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/credentials_contract_test.h"

namespace vt::platform {
namespace {

// Runs the shared contract tests against this backend. The factory is a lambda, so the tests can
// make a store when they need one.
INSTANTIATE_TEST_SUITE_P(SecretService, CredentialsContract,
                         testing::Values(CredentialBackend{"secret_service", [] {
                           return make_secret_service_credentials();
                         }}),
                         [](const auto&) { return std::string("secret_service"); });

// An unset variable gives an empty string, which the test below refuses: searching a listing for
// an empty secret would succeed in any text.
std::string test_secret() {
  const char* secret = std::getenv("VT_TEST_SECRET");
  return secret ? secret : "";
}

// The output of a command; it may hold the secret, so callers only search it.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A command that cannot be started gives an empty string, which differs from both "1\n" and
  // "0\n", so the count checks fail and do not pass by accident.
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// Matches whole lines: the line must start the text or follow a newline, and must end with one.
// "label = Varnotek CDN" is therefore not found inside "label = Varnotek CDN 2".
bool holds_line(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.starts_with(line + "\n");
}

TEST(SecretServiceCredentials, ItemCarriesTheLabelSchemaAndAttributes) {
  const std::string secret = test_secret();
  ASSERT_FALSE(secret.empty()) << "run me through tests/tools/with-session-bus --secret-env";
  auto store = make_secret_service_credentials();
  Credential c;
  c.target_name = "api-key-work.Varnotek CDN";
  c.user_name = "api-key-work";
  c.blob.assign(secret.begin(), secret.end());
  ASSERT_TRUE(store->write(c));

  // Reads the item back with a separate program, so the stored form is checked without going
  // through read(). The quotes keep the space in the target inside one argument.
  const std::string listing =
      output_of("secret-tool search --all target 'api-key-work.Varnotek CDN' 2>&1");
  // EXPECT_TRUE on a bool prints only the expression when it fails. Comparing the listing itself
  // would print the secret.
  EXPECT_TRUE(holds_line(listing, "label = Varnotek CDN"));
  EXPECT_TRUE(holds_line(listing, "attribute.target = api-key-work.Varnotek CDN"));
  EXPECT_TRUE(holds_line(listing, "attribute.user = api-key-work"));
  EXPECT_TRUE(holds_line(listing, "schema = com.varnotek.cdn.desktop"));
  EXPECT_TRUE(listing.find(secret) != std::string::npos) << "the item holds the blob as its secret";
  // grep -c reduces the listing to a count, so this output holds no secret and can be compared
  // directly.
  EXPECT_EQ(output_of("secret-tool search --all target 'api-key-work.Varnotek CDN' 2>&1 | grep -c '^label = '"),
            "1\n");

  ASSERT_TRUE(store->remove(c.target_name));
  EXPECT_EQ(output_of("secret-tool search --all target 'api-key-work.Varnotek CDN' 2>&1 | grep -c '^label = '"),
            "0\n");
}

// Object paths of the items of `target`, as the Secret Service names them.
std::vector<std::string> item_paths(const std::string& target) {
  std::vector<std::string> paths;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  // The null service stands for libsecret's default one, and the null schema matches on the
  // attribute alone. Errors are ignored: a failed search gives an empty vector, which the size
  // check in the caller catches.
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  for (GList* node = items; node; node = node->next)
    paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(node->data)));
  // The paths were copied into strings above, so the items can go now.
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  return paths;
}

TEST(SecretServiceCredentials, PersistenceChoosesTheCollection) {
  struct Case {
    CredPersist persist;
    std::string collection;
  };
  // The default collection in this test session is the one named "login", so both persistent kinds
  // are expected there.
  const Case cases[] = {
      {CredPersist::Session, "/org/freedesktop/secrets/collection/session/"},
      {CredPersist::LocalMachine, "/org/freedesktop/secrets/collection/login/"},
      {CredPersist::Enterprise, "/org/freedesktop/secrets/collection/login/"},
  };
  auto store = make_secret_service_credentials();
  for (const auto& c : cases) {
    Credential credential;
    // The number keeps the targets apart, so an item left by one case cannot be counted in the
    // next.
    credential.target_name = "persist-" + std::to_string(static_cast<int>(c.persist));
    credential.user_name = "u";
    credential.blob = {1, 2, 3};
    credential.persist = c.persist;
    ASSERT_TRUE(store->write(credential));
    const auto paths = item_paths(credential.target_name);
    ASSERT_EQ(paths.size(), 1u);
    // An item's object path begins with the path of its collection, so the prefix shows where it
    // was stored.
    EXPECT_TRUE(paths[0].starts_with(c.collection)) << paths[0];
    EXPECT_EQ(store->read(credential.target_name)->blob, credential.blob);
    ASSERT_TRUE(store->remove(credential.target_name));
  }
}

// Run alone (its own CTest entry): it locks the keyring, which then stays locked.
TEST(SecretServiceLocked, LockedKeyringIsReportedNotPrompted) {
  auto store = make_secret_service_credentials();
  Credential c;
  c.target_name = "locked";
  c.user_name = "u";
  c.blob = {7};
  // The item has to exist before the keyring is locked; otherwise read() and remove() would answer
  // ERROR_NOT_FOUND and never reach their lock checks.
  ASSERT_TRUE(store->write(c));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  // Frees only the list node. The list took no reference, so the collection is released separately
  // on the next line.
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);

  // The three operations find the lock in different places: read() and remove() on the item,
  // write() on the collection. All must give the same code and message.
  const Failure expected = credential_failure(ERROR_NO_SUCH_LOGON_SESSION, "the keyring is locked");
  auto read = store->read("locked");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), expected);
  c.blob = {8};
  auto written = store->write(c);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), expected);
  auto removed = store->remove("locked");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), expected);
}

}  // namespace
}  // namespace vt::platform
