// Whole-program sign-in: the real client in the real web view against the development
// service, signed in the way a person does it (the key typed into the page), then left running
// under the sanitizers and started again to read the status with the stored credential.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/build_settings.h"
#include "devservice/service.h"
#include "tests/e2e/seed.h"
#include "tests/e2e/service_e2e_fixture.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kKeyName = "Ноутбук Марины";

class SignInE2e : public ServiceE2e {
 protected:
  Process start_client() {
    // Without compositing WebKit paints into the window itself, where the test can see it.
    return desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  }

  Process first, second;
};

TEST_F(SignInE2e, AKeyTypedIntoThePageSignsInAndTheStatusIsReadAfterwards) {
  auto key = service->state().issue_key(service->state().demo_account().id, kKeyName, devservice::KeyKind::Plain);
  ASSERT_TRUE(key);
  const std::string base = service->api_base();
  const std::string folder = desktop.sync_folder().string();
  desktop.write_settings(R"({"server": ")" + base + R"(", "language": "ru", "sync_folder": ")" + folder +
                         R"(", "accounts": [{"id": "default", "name": "", "server": ")" + base +
                         R"(", "sync_folder": ")" + folder + R"(", "hidden_domains": []}], "active": "default"})");

  first = start_client();
  ASSERT_TRUE(Desktop::wait_until([&] { return sign_in_card_shown(); }, 90s)) << desktop.stderr_of(first);
  EXPECT_EQ(requests_to("GET", "/api-key/me"), 0);  // no key yet: the first status asks nobody

  // Into the page as a person would: past the three title-bar buttons and the browser sign-in
  // to "sign in with an API key", open it, into the key field, type the key and send it.
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "Tab", "Tab", "space", "Tab"}));
  ASSERT_TRUE(desktop.type(*key));
  ASSERT_TRUE(desktop.press({"Return"}));

  // The sign-in checks the key and exchanges it; the page then reads the status.
  ASSERT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/api-key/me") >= 2; }, 60s))
      << desktop.stderr_of(first);
  EXPECT_EQ(requests_to("POST", "/auth/app/key-login"), 1);
  const std::string token = stored_key("default");
  EXPECT_TRUE(token.starts_with(build::kAppTokenPrefix)) << "the key was not exchanged for an app token";
  // The accepted status names the account after its key.
  EXPECT_TRUE(Desktop::wait_until(
      [&] { return desktop.read_settings().find("\"name\": \"" + kKeyName + "\"") != std::string::npos; }))
      << desktop.read_settings();
  // Past the gate the main page asks for the account's quota (the sign-in card never does); the
  // signed-in view has blue controls of its own, so its pixels cannot tell the two apart.
  EXPECT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/quota") >= 1; })) << "the page still asks for a key";

  // A minute of the signed-in client under the sanitizers: it must still be running.
  EXPECT_FALSE(desktop.wait_exit(first, 60s).has_value()) << desktop.stderr_of(first);
  expect_clean(first);
  desktop.stop(first);

  // Started again, the client reads the status with the stored token and stays signed in.
  const int before = requests_to("GET", "/api-key/me");
  const int quota_before = requests_to("GET", "/quota");
  second = start_client();
  ASSERT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/api-key/me") > before; }, 90s))
      << desktop.stderr_of(second);
  EXPECT_EQ(stored_key("default"), token);
  EXPECT_EQ(requests_to("POST", "/auth/app/key-login"), 1);  // an app token is not exchanged again
  EXPECT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/quota") > quota_before; }))
      << "the restarted page did not reach the signed-in view";
  EXPECT_FALSE(desktop.wait_exit(second, 5s).has_value()) << desktop.stderr_of(second);
  expect_clean(second);
}

}  // namespace
}  // namespace vt::e2e
