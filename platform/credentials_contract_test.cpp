/*
 * States the behaviour that every credential store must show, as parameterised tests that a
 * backend's own test file instantiates. Each test gets its store from the fixture and uses only
 * the public read, write and remove. Tests remove what they wrote, since a real keyring keeps it
 * after the run.
 */
#include "platform/credentials_contract_test.h"

#include <vector>

namespace vt::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Each test uses targets of its own so that tests sharing one real keyring never meet.
std::string target(std::string_view name) {
  // The name of a parameterised test includes its parameter, as in
  // "MissingCredentialIsNotFoundOnReadAndRemove/fake/never-written". It exists only while a test
  // runs.
  return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" +
         std::string(name);
}

Credential credential(std::string target_name, std::string user, std::vector<std::uint8_t> blob) {
  Credential c;
  c.target_name = std::move(target_name);
  c.user_name = std::move(user);
  c.blob = std::move(blob);
  c.comment = "contract test";
  return c;
}

void expect_not_found(const Result<StoredCredential>& read) {
  // Comes first because there is an error to look at only when the read failed.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, static_cast<long>(ERROR_NOT_FOUND));
  EXPECT_EQ(read.error().kind, FailureKind::NotFound);
}

TEST_P(CredentialsContract, WriteReadRemoveRoundTrip) {
  // The sizes include both ends of the allowed range: an empty blob and one of exactly 5 * 512 =
  // 2560 bytes.
  const std::vector<std::vector<std::uint8_t>> blobs = {
      bytes("k\0e\0y\0"), {}, std::vector<std::uint8_t>(CRED_MAX_CREDENTIAL_BLOB_SIZE, 0xfe),
      {0x00, 0xd8, 0x00, 0x00}};
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    // The index gives each blob its own target, and the letters outside ASCII must come back
    // unchanged.
    const std::string name = target("api-key-Пользователь 1.Varnotek CDN#" + std::to_string(i));
    ASSERT_TRUE(store->write(credential(name, "api-key-Пользователь 1", blobs[i])));
    auto read = store->read(name);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->target_name, name);
    EXPECT_EQ(read->user_name, "api-key-Пользователь 1");
    EXPECT_EQ(read->blob, blobs[i]);
    ASSERT_TRUE(store->remove(name));
    expect_not_found(store->read(name));
  }
}

TEST_P(CredentialsContract, WriteReplacesTheCredentialOfTheSameTarget) {
  const std::string name = target("api-key.Varnotek CDN");
  ASSERT_TRUE(store->write(credential(name, "first", bytes("old"))));
  ASSERT_TRUE(store->write(credential(name, "second", bytes("new"))));
  auto read = store->read(name);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->user_name, "second");
  EXPECT_EQ(read->blob, bytes("new"));
  // One remove leaves nothing behind: the first write did not survive beside the second.
  ASSERT_TRUE(store->remove(name));
  expect_not_found(store->read(name));
}

TEST_P(CredentialsContract, TargetsThatDifferOnlyInCaseAreSeparate) {
  const std::string lower = target("api-key-default.Varnotek CDN");
  const std::string upper = target("api-key-Default.Varnotek CDN");
  ASSERT_TRUE(store->write(credential(lower, "lower", bytes("1"))));
  ASSERT_TRUE(store->write(credential(upper, "upper", bytes("2"))));
  // Both are read after both writes; a store that ignored case would give "2" here.
  EXPECT_EQ(store->read(lower)->blob, bytes("1"));
  EXPECT_EQ(store->read(upper)->blob, bytes("2"));
  ASSERT_TRUE(store->remove(upper));
  // Removing one spelling must leave the other in place.
  EXPECT_TRUE(store->read(lower));
  ASSERT_TRUE(store->remove(lower));
}

TEST_P(CredentialsContract, MissingCredentialIsNotFoundOnReadAndRemove) {
  const std::string name = target("never-written");
  expect_not_found(store->read(name));
  auto removed = store->remove(name);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, static_cast<long>(ERROR_NOT_FOUND));
  // The text is compared whole, so a store may not add a detail in parentheses to this failure.
  EXPECT_EQ(removed.error().message, "Windows ERROR_NOT_FOUND");
}

TEST_P(CredentialsContract, BlobOverTheLimitIsRefusedAndNothingIsStored) {
  const std::string name = target("too-long");
  auto written = store->write(
      credential(name, "u", std::vector<std::uint8_t>(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 1)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, static_cast<long>(ERROR_INVALID_PARAMETER));
  // The refusal must come before anything is stored, not after a shortened blob was written.
  expect_not_found(store->read(name));
}

}  // namespace
}  // namespace vt::platform
