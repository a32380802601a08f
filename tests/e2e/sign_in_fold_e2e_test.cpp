// A refused key in the real window at its default size, 960 × 640: the error line under the
// form and the "Войти" button above it must be on the screen, not below the fold. Leaves a
// screenshot of the window in its output folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/service_e2e_fixture.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;

class SignInFoldE2e : public ServiceE2e {};

TEST_F(SignInFoldE2e, AWrongKeysErrorLineIsInSightAtTheDefaultSize) {
  const std::string base = service->api_base();
  const std::string folder = desktop.sync_folder().string();
  desktop.write_settings(R"({"server": ")" + base + R"(", "language": "ru", "sync_folder": ")" + folder +
                         R"(", "accounts": [{"id": "default", "name": "", "server": ")" + base +
                         R"(", "sync_folder": ")" + folder + R"(", "hidden_domains": []}], "active": "default"})");
  // Without compositing WebKit paints into the window itself, where the test can see it.
  Process client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_TRUE(Desktop::wait_until([&] { return sign_in_card_shown(); }, 90s)) << desktop.stderr_of(client);
  const auto frame = desktop.viewable_geometry(kTitle);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 960);
  EXPECT_EQ(frame->height, 640);

  // The error line's red, in either scheme, on top of what red the card shows already (the
  // logo's).
  const auto error_red = [](int r, int g, int b) { return r > 190 && g < 140 && b < 140 && r - g > 90; };
  const int red_before = desktop.count_pixels(kTitle, error_red);
  const std::filesystem::path output = VT_E2E_OUTPUT_DIR;
  std::filesystem::create_directories(output);
  EXPECT_TRUE(desktop.save_screenshot(kTitle, output / "sign-in.png"));

  // As a person: past the title bar's buttons and the browser sign-in to "sign in with an API
  // key", open it, into the key field, a wrong key, Return.
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "Tab", "Tab", "space", "Tab"}));
  ASSERT_TRUE(desktop.type("vt_wrong_key_0000000000000000"));
  ASSERT_TRUE(desktop.press({"Return"}));
  EXPECT_TRUE(Desktop::wait_until([&] { return desktop.count_pixels(kTitle, error_red) > red_before + 60; }, 60s))
      << "the error line is not in sight";
  // The blue "Войти" button of the form is in sight too (the browser sign-in button above it
  // may have scrolled away).
  EXPECT_GT(desktop.count_pixels(kTitle, [](int r, int g, int b) { return b > 180 && r < 110 && g < 140; }), 1500);

  EXPECT_TRUE(desktop.save_screenshot(kTitle, output / "sign-in-wrong-key.png"));
  expect_clean(client);
  desktop.stop(client);
}

}  // namespace
}  // namespace vt::e2e
