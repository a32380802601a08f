/*
 * Runs the shared contract against the in-memory store, then checks what only the fake offers:
 * errors injected per operation and the log of calls. The expected texts and kinds also pin down
 * how credential_failure maps each code.
 */
#include "platform/credentials_fake.h"

#include "platform/credentials_contract_test.h"

namespace vt::platform {
namespace {

INSTANTIATE_TEST_SUITE_P(Fake, CredentialsContract,
                         testing::Values(CredentialBackend{"fake", [] {
                           // Each call makes a new store, so every contract test starts with an
                           // empty one.
                           return std::unique_ptr<Credentials>(std::make_unique<FakeCredentials>());
                         }}),
                         [](const auto&) { return std::string("fake"); });

TEST(FakeCredentials, InjectsEachErrorCodePerOperation) {
  struct Case {
    std::uint32_t code;
    std::string text;
    FailureKind kind;
  };
  // The last two codes have no name and take the default text; 4294967295 is the largest 32-bit
  // value and must not turn negative.
  const Case cases[] = {
      {ERROR_INVALID_PARAMETER, "Windows ERROR_INVALID_PARAMETER", FailureKind::InvalidArgument},
      {ERROR_INVALID_FLAGS, "Windows ERROR_INVALID_FLAGS", FailureKind::InvalidArgument},
      {ERROR_NOT_FOUND, "Windows ERROR_NOT_FOUND", FailureKind::NotFound},
      {ERROR_NO_SUCH_LOGON_SESSION, "Windows ERROR_NO_SUCH_LOGON_SESSION", FailureKind::Unavailable},
      {ERROR_BAD_USERNAME, "Windows ERROR_BAD_USERNAME", FailureKind::InvalidArgument},
      {5, "Windows error code 5", FailureKind::Other},
      {4294967295u, "Windows error code 4294967295", FailureKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeCredentials fake;
    fake.entries["t"] = Credential{"t", "u", {1, 2}, CredPersist::Enterprise, ""};
    // Sets the same code for all three operations.
    fake.fail_read = fake.fail_write = fake.fail_remove = c.code;
    const Failure expected{c.text, c.kind, static_cast<long>(c.code)};
    EXPECT_EQ(fake.read("t").error(), expected);
    EXPECT_EQ(fake.write(Credential{"t", "u", {9}, CredPersist::Enterprise, ""}).error(), expected);
    EXPECT_EQ(fake.remove("t").error(), expected);
    // A failed write or remove leaves the stored credential as it was.
    EXPECT_EQ(fake.entries.at("t").blob, (std::vector<std::uint8_t>{1, 2}));
    // Calls are logged before the injected error is returned, so failed ones appear too.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"read t", "write t", "remove t"}));
  }
}

TEST(CredentialFailure, DetailFollowsTheErrorText) {
  EXPECT_EQ(credential_failure(ERROR_NO_SUCH_LOGON_SESSION, "the keyring is locked").message,
            "Windows ERROR_NO_SUCH_LOGON_SESSION (the keyring is locked)");
}

}  // namespace
}  // namespace vt::platform
