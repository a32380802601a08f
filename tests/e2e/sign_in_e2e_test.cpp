// Whole-program sign-in: the real client in the real web view against the development
// service, signed in the way a person does it (the key typed into the page), then left running
// under the sanitizers and started again to read the status with the stored credential.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/build_settings.h"
#include "devservice/service.h"
#include "tests/e2e/desktop_harness.h"
#include "tests/e2e/seed.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Varnotek CDN";
const std::string kKeyName = "Ноутбук Марины";

class SignInE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("VT_E2E_DISPLAY");
    ASSERT_TRUE(display && *display) << "the whole-program tests need an X display (run them under xvfb-run)";
    ::setenv("DISPLAY", display, 1);
    auto started = devservice::DevService::start(devservice::Options{desktop.root() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
  }

  Process start_client() {
    // Without compositing WebKit paints into the window itself, where the test can see it.
    return desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  }

  // The requests the service received on one path.
  int requests_to(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const auto& request : service->control().requests())
      count += request.method == method && request.path == path ? 1 : 0;
    return count;
  }

  // The sign-in card is on screen once the page has read the status: its primary button is
  // the only large area of strong blue on the sign-in page.
  bool sign_in_card_shown() const {
    return desktop.count_pixels(kTitle, [](int r, int g, int b) { return b > 180 && r < 110 && g < 140; }) > 2000;
  }

  // Sanitizer and crash reports of a client that is still running or has ended.
  void expect_clean(const Process& process) const {
    const std::string errors = desktop.stderr_of(process);
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer", "Segmentation fault"})
      EXPECT_EQ(errors.find(report), std::string::npos) << errors;
  }

  Desktop desktop;  // stops the clients still running, after the service has stopped
  std::unique_ptr<devservice::DevService> service;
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
