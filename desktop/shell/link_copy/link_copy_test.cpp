#include "desktop/shell/link_copy/link_copy.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "base/build_settings.h"
#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/settings_test_files.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "platform/notifications_fake.h"

namespace vt::shell {
namespace {

using vt::testing::TempFolder;

std::string cdn(const std::string& rest) {
  std::string base(build::kCdnBase);
  return base + rest;
}

TEST(CdnLink, FromTheFilesPlaceInTheSyncFolder) {
  struct Case {
    std::string file;
    std::optional<std::string> link;  // none: refused
  };
  const Case cases[] = {
      {"/home/u/Varnotek CDN/site/img/a b.png", cdn("/site/img/a%20b.png")},
      {"/home/u/Varnotek CDN/site/img/deep/x#1.jpg", cdn("/site/img/deep/x%231.jpg")},
      {"/home/u/Varnotek CDN/./site/img/../img/c.png", cdn("/site/img/c.png")},
      {"/home/u/Varnotek CDN/site/a.png", std::nullopt},   // no folder: nothing on the service
      {"/home/u/Other/site/img/a.png", std::nullopt},      // outside the sync folder
      {"/home/u/Varnotek CDN/../Other/x/y/z", std::nullopt},
      {"/home/u/Varnotek CDN", std::nullopt},
  };
  for (const auto& c : cases) {
    auto link = cdn_link_for_path("/home/u/Varnotek CDN", c.file);
    if (c.link) {
      ASSERT_TRUE(link) << c.file << ": " << link.error().message;
      EXPECT_EQ(*link, *c.link);
    } else {
      EXPECT_FALSE(link) << c.file;
    }
  }
  auto outside = cdn_link_for_path("/home/u/Varnotek CDN", "/etc/passwd");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "Файл не в папке Varnotek CDN: passwd");
}

TEST(LinkForms, FormatsAndReducedCopies) {
  const std::string link = "https://cdn.example/site/img/a.png";
  EXPECT_EQ(format_link(link, "a.png", "md"), "![a](" + link + ")");
  EXPECT_EQ(format_link(link, "a.png", "html"), "<img src=\"" + link + "\" alt=\"a\">");
  EXPECT_EQ(format_link(link, "a.png", "bb"), "[img]" + link + "[/img]");
  EXPECT_EQ(format_link("https://c/s/f/r&d.txt", "r&d [1].txt", "html"), "<a href=\"https://c/s/f/r&amp;d.txt\">r&amp;d [1].txt</a>");
  EXPECT_EQ(format_link("https://c/s/f/x.txt", "a[1]\\b.txt", "md"), "[a\\[1\\]\\\\b.txt](https://c/s/f/x.txt)");
  EXPECT_EQ(format_link("https://c/s/f/x.txt", "a[1].txt", "bb"), "[url=https://c/s/f/x.txt]a(1).txt[/url]");
  EXPECT_EQ(format_link(link, "a.png", "url"), link);

  EXPECT_EQ(*thumb_link("https://c/site/img/a.JPG", 640), "https://c/site/img/a.JPG?w=640");
  EXPECT_EQ(*thumb_link("https://c?k/site/files/a.webp", 320), "https://c?k/site/files/a.webp&w=320");
  EXPECT_FALSE(thumb_link("https://c/site/files/a.webp?v=2", 320));
  EXPECT_FALSE(thumb_link("https://c/site/docs/a.png", 640));
  EXPECT_FALSE(thumb_link("https://c/site/img/a.svg", 640));
  EXPECT_FALSE(thumb_link("https://c/site/img", 640));

  EXPECT_EQ(period_text(604800), "7 дней");
  EXPECT_EQ(period_text(7200), "2 ч");
  EXPECT_EQ(period_text(1800), "0 ч");
}

// Link verbs that come within the gathering time end in one clipboard write.
class LinkBatch : public ::testing::Test {
 protected:
  LinkBatch() : folders(temp.path() / "roaming", temp.path() / "home"), keys(credentials, clock), app(folders, keys) {
    core::Settings settings;
    settings.sync_folder = (temp.path() / "sync").string();
    EXPECT_TRUE(core::save_settings(folders, settings));
    app.sleeper = &gate;
    app.notifications = &notifications;
    app.write_clipboard = [this](const std::string& text) -> Status {
      std::lock_guard lock(mutex);
      writes.push_back(text);
      changed.notify_all();
      return ok();
    };
  }

  std::string file(const std::string& rest) const { return (temp.path() / "sync" / rest).string(); }

  // Holds every sleep until the test opens it.
  struct GateSleeper final : Sleeper {
    bool sleep_for(std::chrono::milliseconds duration, const StopSignal*) override {
      std::unique_lock lock(mutex);
      slept.push_back(duration);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      return true;
    }
    void release() {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    void wait_for_sleeper() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !slept.empty(); });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::milliseconds> slept;
    bool open = false;
  };

  void wait_for_notices(std::size_t count) {
    for (int i = 0; i < 2000 && notifications.shown().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  TempFolder temp;
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  platform::FakeNotifications notifications;
  core::KeyStore keys;
  core::App app;
  GateSleeper gate;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> writes;
};

TEST_F(LinkBatch, VerbsWithinTheWaitShareOneClipboardWrite) {
  spawn_copy_links_thread(app, {file("site/img/a.png"), core::kLinkPlain});
  gate.wait_for_sleeper();
  spawn_copy_links_thread(app, {file("site/img/b.png"), core::kLinkPlain});
  spawn_copy_links_thread(app, {file("site/img/a.png"), core::kLinkPlain});  // the same link once
  spawn_copy_links_thread(app, {"/elsewhere/c.png", core::kLinkPlain});
  gate.release();
  wait_for_notices(2);

  std::lock_guard lock(mutex);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], cdn("/site/img/a.png") + "\n" + cdn("/site/img/b.png"));
  EXPECT_EQ(gate.slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400)}));
  auto shown = notifications.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Скопировано ссылок: 2");
  EXPECT_EQ(shown[0].body, writes[0]);
  EXPECT_EQ(shown[1].title, "Ссылку скопировать не удалось");
  EXPECT_EQ(shown[1].body, "Файл не в папке Varnotek CDN: c.png");
  ASSERT_FALSE(core::log_entries().empty());
  EXPECT_EQ(core::log_entries()[0].level, "warn");
  EXPECT_FALSE(core::LINK_COPY_SCHEDULED);
}

TEST_F(LinkBatch, TitleFollowsTheFormsAsked) {
  gate.release();
  struct Case {
    std::vector<core::LinkCopyRequest> requests;
    std::string title;
  };
  const Case cases[] = {
      {{{file("s/img/a.png"), core::kLinkPlain}}, "Ссылка скопирована"},
      // the reduced copy itself may fail; the title still names it
      {{{file("s/img/a.png"), 640}, {file("s/img/b.png"), core::kLinkPlain}}, "Ссылка на копию шириной 640 px скопирована"},
      {{{"/out/x.md", core::kLinkMarkdown}, {file("s/img/a.png"), core::kLinkPlain}}, "Скопировано в формате Markdown"},
  };
  for (const auto& c : cases) {
    for (const auto& request : c.requests) core::queue_link_copy(request);
    std::size_t before = notifications.shown().size();
    copy_links(app);
    auto shown = notifications.shown();
    ASSERT_GT(shown.size(), before);
    EXPECT_EQ(shown[before].title, c.title);
  }
}

}  // namespace
}  // namespace vt::shell
