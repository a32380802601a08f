// The "shot" scheme in a real web view: the overlay's page loads the stored picture in anonymous
// mode and exports a canvas holding it, which WebKit allows only when the scheme's answer
// permits other origins; with nothing stored the picture fails to load, which the page takes
// as the end of the screenshot.
#include <glib.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "base/build_settings.h"
#include "base/testing/temp_folder.h"
#include "desktop/shell/screenshot/last_shot.h"
#include "desktop/shell/screenshot/shot_scheme.h"
#include "pages/screenshot_scheme_pages.h"
#include "platform/png_codec.h"
#include "webshell/csp.h"
#include "webshell/shell.h"

// One-time caches of the system libraries that a web view loads, which they never free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\n";
}

namespace vt::shell {
namespace {

using nlohmann::json;

// Runs one shell with the scheme registered. The page reports through one of two commands: a raw
// body lands in exported_, a text in outcome_. A test prepares the stored shot, opens the page and
// pumps the main loop until either is set.
class ShotSchemeInWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
    // Set before the shell is created, so that libraries looking up the user's folders find
    // temporary ones instead of the real home.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      std::filesystem::path dir = temp_.path() / var;
      std::filesystem::create_directories(dir);
      setenv(var, dir.c_str(), 1);
    }
    const webshell::PageSet& pages = webshell::pages::screenshot_scheme_pages();
    webshell::ShellConfig config;
    config.identifier = "com.varnotek.cdn.desktop.test";
    config.product_name = "Varnotek CDN";
    config.version = "0.37.0";
    config.pages = &pages;
    config.content_security_policy = webshell::page_content_security_policy(build::kCdnBase, pages.script_hashes);
    config.grants = {webshell::Grant{{"shot"}, {"app"}, true}};
    config.data_dir = temp_.path() / "webview";
    // A call without a raw body stores an empty string. The optional is set all the same, so the
    // wait ends and the test fails at decoding, not at the deadline.
    router_.add_sync("exported", {}, [this](const webshell::Invocation& call) -> Result<json> {
      exported_ = call.raw ? call.body : std::string();
      return json(nullptr);
    });
    router_.add_sync("outcome", {{"what", webshell::ArgType::String}},
                     [this](const webshell::Invocation& call) -> Result<json> {
                       outcome_ = call.args["what"].get<std::string>();
                       return json(nullptr);
                     });
    webshell::ShellHooks hooks;
    hooks.schemes[kShotScheme] = [](const std::string&) -> Result<webshell::SchemeResource> { return shot_protocol(); };
    hooks.commands = [this](webshell::Invocation call, webshell::Responder r) { router_(std::move(call), std::move(r)); };
    auto started = webshell::Shell::create(std::move(config), std::move(hooks));
    ASSERT_TRUE(started) << started.error().message;
    shell_ = std::move(started->shell);
  }

  void TearDown() override {
    // Also runs after a skipped SetUp, when shell_ is still null. The shell goes before the
    // members that its hooks reach through `this`.
    clear_last_shot();
    shell_.reset();
    // Runs what the destroyed shell left pending, without blocking, until no source is ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  bool open_page() {
    webshell::WindowRecord record;
    record.label = "shot";
    record.page = "canvas.html";
    record.title = "shot";
    record.inner_size = {320, 240};
    record.visible = true;
    record.create_at_start = false;
    return static_cast<bool>(shell_->create_window(record));
  }

  bool spin_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The blocking iteration below returns only once some source has run. This timer wakes it
    // every 20 ms, so the deadline is checked even while the web view is silent.
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  vt::testing::TempFolder temp_{"vt-shot-scheme"};
  webshell::CommandRouter router_;
  std::unique_ptr<webshell::Shell> shell_;
  std::optional<std::string> exported_;
  std::optional<std::string> outcome_;
};

TEST_F(ShotSchemeInWebView, TheStoredPictureLoadsAnonymouslyAndLeavesTheCanvasWithItsPixels) {
  // Every pixel different, with colours a lossy or colour-managed path would change.
  const std::uint32_t width = 37, height = 23;
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  // The casts wrap modulo 256: pixel 0 is (0, 5, 255), pixel 1 is (7, 18, 252), and pixel 37, the
  // first of the second row, is (3, 230, 144). Alpha stays 255 because a canvas may keep
  // premultiplied colours, which would round those of a translucent pixel.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::size_t n = i / 4;
    rgba[i] = static_cast<std::uint8_t>(n * 7);
    rgba[i + 1] = static_cast<std::uint8_t>(n * 13 + 5);
    rgba[i + 2] = static_cast<std::uint8_t>(255 - n * 3);
    rgba[i + 3] = 255;
  }
  auto png = platform::encode_png(width, height, rgba);
  ASSERT_TRUE(png);
  store_last_shot(LastShot{rgba, *png, width, height});

  ASSERT_TRUE(open_page());
  // Waiting for either report lets a load error fail the test at once. When exported_ is unset
  // below, outcome_ must be set, so printing it is valid.
  ASSERT_TRUE(spin_until([&] { return exported_ || outcome_; }));
  ASSERT_TRUE(exported_) << *outcome_;
  auto decoded = platform::decode_png_rgba(*exported_);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, width);
  EXPECT_EQ(decoded->height, height);
  EXPECT_EQ(decoded->rgba, rgba);
}

TEST_F(ShotSchemeInWebView, WithNothingStoredThePictureFailsToLoad) {
  clear_last_shot();
  ASSERT_TRUE(open_page());
  ASSERT_TRUE(spin_until([&] { return exported_ || outcome_; }));
  // The fallback word makes an unexpected export show up as a readable mismatch.
  EXPECT_EQ(outcome_.value_or("exported"), "load error");
}

}  // namespace
}  // namespace vt::shell
