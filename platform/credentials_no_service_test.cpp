/*
 * Checks how the Secret Service store fails when no session bus can be reached: read, write and
 * remove must each report the missing logon session.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/credentials.h"

namespace vt::platform {
namespace {

// A session without a Secret Service: every operation says so, and none falls back to
// anything else.
TEST(SecretServiceCredentials, MissingServiceIsNoLogonSession) {
  const auto missing_bus = std::filesystem::temp_directory_path() / "vt-no-such-bus" / "socket";
  // Set before the store is made, so that it cannot find the real session bus of whoever runs the
  // test.
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + missing_bus.string()).c_str(), 1), 0);
  auto store = make_secret_service_credentials();

  auto read = store->read("api-key.Varnotek CDN");
  ASSERT_FALSE(read);
  Credential c{"api-key.Varnotek CDN", "api-key", {1, 0}, CredPersist::Enterprise, ""};
  auto written = store->write(c);
  ASSERT_FALSE(written);
  auto removed = store->remove("api-key.Varnotek CDN");
  ASSERT_FALSE(removed);
  for (const Failure& failure : {read.error(), written.error(), removed.error()}) {
    EXPECT_EQ(failure.code, static_cast<long>(ERROR_NO_SUCH_LOGON_SESSION));
    EXPECT_EQ(failure.kind, FailureKind::Unavailable);
    // The open parenthesis demands a detail from the platform, whose wording is left open.
    EXPECT_TRUE(failure.message.starts_with("Windows ERROR_NO_SUCH_LOGON_SESSION (")) << failure.message;
  }
}

}  // namespace
}  // namespace vt::platform
