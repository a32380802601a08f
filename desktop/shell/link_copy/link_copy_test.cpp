/*
 * Checks the text side of link copying with tables of inputs and expected strings, then runs whole
 * batches against a temporary sync folder. The batch fixture registers that folder as the sync
 * root, fills it with placeholders and an index row, and swaps the app's sleeper, clipboard and
 * notifications for recorders. Requests go through the shared queue in core; a batch takes them
 * after its sleep, turns each into a link, writes the clipboard once and reports. The sync root,
 * the file index and the queue are shared by the tests of one process, so the fixture sets up the
 * first two afresh.
 */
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
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/local_cloud_files.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "platform/notifications_fake.h"

namespace vt::shell {
namespace {

using vt::testing::TempFolder;

// Expected links start from the CDN base built into the program, so the tests hold whatever that
// base is. `rest` brings its own leading slash.
std::string cdn(const std::string& rest) {
  std::string base(build::kCdnBase);
  return base + rest;
}

// The name's extension, in either case, decides between the picture and the plain link shape, and
// the picture's alt text is the name without its extension. An unknown form such as "svg" falls
// back to the bare link.
TEST(LinkForms, FormatsPerNameAndForm) {
  const std::string link = "https://cdn.example/site/img/a.png";
  struct Case {
    std::string link, name, format, expected;
  };
  // Each form escapes in its own way. Markdown puts a backslash before brackets and backslashes in
  // the label, HTML turns & into &amp; in both address and text, and BBCode, having no escape
  // here, swaps [1] for (1). The link alone can differ by form too: photo%20(1).jpg stays as it is
  // in BBCode but becomes photo%20%281%29.jpg in Markdown.
  const Case cases[] = {
      {link, "a.png", "md", "![a](" + link + ")"},
      {link, "a.png", "html", "<img src=\"" + link + "\" alt=\"a\">"},
      {link, "a.png", "bb", "[img]" + link + "[/img]"},
      {link, "a.png", "url", link},
      {link, "a.png", "svg", link},
      {"https://c/s/f/A.PNG", "A.PNG", "html", "<img src=\"https://c/s/f/A.PNG\" alt=\"A\">"},
      {"https://c/s/f/r&d.txt", "r&d [1].txt", "html", "<a href=\"https://c/s/f/r&amp;d.txt\">r&amp;d [1].txt</a>"},
      {"https://c/s/f/q\"x.txt", "q.txt", "html", "<a href=\"https://c/s/f/q&quot;x.txt\">q.txt</a>"},
      {"https://c/s/f/x.txt", "a[1]\\b.txt", "md", "[a\\[1\\]\\\\b.txt](https://c/s/f/x.txt)"},
      {"https://c/s/f/x.txt", "a[1].txt", "bb", "[url=https://c/s/f/x.txt]a(1).txt[/url]"},
      {"https://c/s/f/.png", ".png", "md", "![.png](https://c/s/f/.png)"},      // only dot first: stem is all
      {"https://c/s/f/README", "README", "md", "[README](https://c/s/f/README)"},  // no dot: no image
      // The Markdown destination carries its parentheses encoded, so that no reader ends it early.
      {"https://c/s/img/photo%20(1).jpg", "photo (1).jpg", "md", "![photo (1)](https://c/s/img/photo%20%281%29.jpg)"},
      {"https://c/s/f/smile%20:).txt", "smile :).txt", "md", "[smile :).txt](https://c/s/f/smile%20:%29.txt)"},
      {"https://c/s/img/photo%20(1).jpg", "photo (1).jpg", "bb", "[img]https://c/s/img/photo%20(1).jpg[/img]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_link(c.link, c.name, c.format), c.expected) << c.name << " " << c.format;
}

TEST(LinkForms, NameFromUrl) {
  struct Case {
    std::string link, name;
  };
  // The query has to go before the last slash is looked for, or a.png?x=1/y would give "y". An
  // escape that is cut short, as in 100%.txt or a%2.txt, stays as written, while %FF decodes to a
  // byte that is not UTF-8 and comes out as U+FFFD, the bytes EF BF BD. A link ending in a slash
  // has an empty name.
  const Case cases[] = {
      {"https://c/s/f/a%20b.png", "a b.png"},
      {"https://c/s/f/%D1%91.txt", "\xD1\x91.txt"},
      {"https://c/s/f/100%.txt", "100%.txt"},
      {"https://c/s/f/a%2.txt", "a%2.txt"},
      {"https://c/s/f/a.png?x=1/y", "a.png"},
      {"plain", "plain"},
      {"https://c/s/f/%FF.txt", "\xEF\xBF\xBD.txt"},
      {"https://c/s/f/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_from_url(c.link), c.name) << c.link;
}

TEST(LinkForms, ReducedCopies) {
  struct Case {
    std::string link;
    std::string base;
    std::optional<std::string> expected;  // none: refused
  };
  // After the base come the domain, the folder and the name, and the folder must be img or files.
  // With the base ending in /cdn, /cdn/site/img/a.png has the folder img and passes; counted from
  // the host, its folder would be "site". The other way round, /cdn/img/docs/a.png must be
  // refused, though counting from the host would find img in the folder's place. A link that
  // already has a "?" gets its width joined with "&".
  const Case cases[] = {
      {"https://c/site/img/a.JPG", "https://c", "https://c/site/img/a.JPG?w=640"},
      {"https://c?k/site/files/a.webp", "https://x", "https://c?k/site/files/a.webp&w=640"},
      {"https://c/site/files/a.webp?v=2", "https://c", std::nullopt},  // the query runs into the extension
      {"https://c/site/docs/a.png", "https://c", std::nullopt},
      {"https://c/site/img/a.svg", "https://c", std::nullopt},
      {"https://c/site/img", "https://c", std::nullopt},
      // A base with a path: the parts follow the base, not the host.
      {"http://127.0.0.1:1/cdn/site/img/a.png", "http://127.0.0.1:1/cdn", "http://127.0.0.1:1/cdn/site/img/a.png?w=640"},
      {"http://127.0.0.1:1/cdn/site/docs/a.png", "http://127.0.0.1:1/cdn/", std::nullopt},
      {"http://127.0.0.1:1/cdn/img/docs/a.png", "http://127.0.0.1:1/cdn", std::nullopt},  // domain "img"
      // Another host: the host rule.
      {"https://other/site/img/a.gif", "http://127.0.0.1:1/cdn", "https://other/site/img/a.gif?w=640"},
  };
  for (const auto& c : cases) {
    auto made = thumb_link(c.link, 640, c.base);
    if (c.expected) {
      ASSERT_TRUE(made) << c.link << ": " << made.error().message;
      EXPECT_EQ(*made, *c.expected);
    } else {
      ASSERT_FALSE(made) << c.link;
      // A wrong folder and a wrong extension share this one message, which ends with the link as
      // it was given.
      EXPECT_EQ(made.error().message,
                "Уменьшенная копия есть только у jpg, png, webp и gif в папках img и files: " + c.link);
    }
  }
}

TEST(LinkForms, PeriodText) {
  // The hour, the day, 7 days and 30 days have wordings of their own. The other values here are
  // counted in whole hours, rounded down: 7200 gives 2, and 1800, half an hour, gives 0.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {3600, "1 час"}, {86400, "1 день"}, {604800, "7 дней"}, {2592000, "30 дней"}, {7200, "2 ч"}, {1800, "0 ч"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(period_text(seconds), text) << seconds;
}

// Link verbs that come within the gathering time end in one clipboard write.
class LinkBatch : public ::testing::Test {
 protected:
  LinkBatch() : folders(temp.path() / "roaming", temp.path() / "home"), keys(credentials, clock), app(folders, keys) {
    core::Settings settings;
    settings.sync_folder = (temp.path() / "sync").string();
    EXPECT_TRUE(core::save_settings(folders, settings));
    // Placeholders are created in this folder, so it has to exist first. Its path follows the
    // layout of the sync folder: the domain "site", then the folder "img".
    std::filesystem::create_directories(temp.path() / "sync" / "site" / "img");
    layer = platform::make_local_cloud_files({temp.path() / "state"});
    platform::SyncRootInfo info;
    info.id = "link-root";
    info.path = (temp.path() / "sync").string();
    EXPECT_TRUE(layer->register_sync_root(info));
    // These three are shared state outside the fixture. Clearing the index and the identity cache
    // keeps entries of an earlier test, made for another temporary folder, from answering in this
    // one.
    sync::set_sync_root(temp.path() / "sync");
    sync::file_index_clear();
    sync::identity_cache_clear();
    // a.png is a placeholder whose stored name differs from where it lies (a name clash kept
    // it as "a (12).png"); b.png is known from the file index only.
    placeholder("a (12).png", sync::identity_blob({"site", "img", "a.png"}, 12));
    // Here the stored and the local name agree; the parentheses are what matters, since the forms
    // treat them differently.
    placeholder("photo (1).jpg", sync::identity_blob({"site", "img", "photo (1).jpg"}, 13));
    sync::file_index_put(14, {temp.path() / "sync" / "site" / "img" / "b.png", "site", "img", "b.png"});
    app.sleeper = &gate;
    app.notifications = &notifications;
    // A spawned batch calls this from its own thread while the test reads `writes`, hence the
    // lock. A test must not hold `mutex` while it runs copy_links itself, or this call would wait
    // for it forever.
    app.write_clipboard = [this](const std::string& text) -> Status {
      std::lock_guard lock(mutex);
      writes.push_back(text);
      changed.notify_all();
      return ok();
    };
  }

  ~LinkBatch() override {
    gate.release();  // a batch still waiting ends before the application's runtime goes
    // Leaves no index rows and no root pointing at a folder that is about to be deleted.
    sync::file_index_clear();
    sync::set_sync_root(std::nullopt);
  }

  std::string file(const std::string& rest) const { return (temp.path() / "sync" / rest).string(); }

  // Creates one placeholder in site/img under the local `name`, with the service file's parts in
  // `identity`. The link must come from the identity, so the two may differ. A failed assertion
  // returns from this helper alone, and the constructor goes on.
  void placeholder(const std::string& name, const std::string& identity) {
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_attributes = platform::FILE_ATTRIBUTE_NORMAL;
    entry.file_identity = identity;
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer->create_placeholders(temp.path() / "sync" / "site" / "img", {&entry, 1}, platform::CF_CREATE_FLAG_NONE));
  }

  // Holds every sleep until the test opens it.
  struct GateSleeper final : Sleeper {
    // Notes the duration and wakes wait_for_sleeper before it blocks, so the test learns that the
    // batch has reached its wait. The stop signal is not looked at: release() is what ends the
    // wait.
    bool sleep_for(std::chrono::milliseconds duration, const StopSignal*) override {
      std::unique_lock lock(mutex);
      slept.push_back(duration);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      return true;
    }
    // The gate stays open from here on, so later sleeps are recorded and return without blocking.
    // That is why a test that runs copy_links on its own thread calls this first.
    void release() {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    // Returns once a sleep has begun, even if it is already over, because `slept` keeps its
    // entries. It has no time limit.
    void wait_for_sleeper() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !slept.empty(); });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::milliseconds> slept;
    bool open = false;
  };

  // Polls for up to 2000 x 5 ms, about 10 seconds, and returns whether or not the notices came, so
  // the caller has to check the number itself.
  void wait_for_notices(std::size_t count) {
    for (int i = 0; i < 2000 && notifications.shown().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Members are built in this order and destroyed in reverse. `folders` takes its paths from
  // `temp`, `keys` takes the credentials and the clock, and `app` takes `folders` and `keys`, so
  // each must stay below what it uses.
  TempFolder temp;
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  platform::FakeNotifications notifications;
  std::unique_ptr<platform::LocalCloudFiles> layer;
  core::KeyStore keys;
  GateSleeper gate;
  // Guards `writes`; the gate has a separate mutex of the same name for its own state.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> writes;
  // Last, so that its runtime's tasks, which reach the members above, end before those go.
  core::App app;
};

// The first request starts the batch, and the gate holds it in its wait while three more arrive: a
// second file, a repeat of the first and a file outside the sync folder. Without wait_for_sleeper
// the later requests would not be certain to fall within the wait.
TEST_F(LinkBatch, VerbsWithinTheWaitShareOneClipboardWrite) {
  spawn_copy_links_thread(app, layer.get(), {file("site/img/a (12).png"), core::kLinkPlain});
  gate.wait_for_sleeper();
  spawn_copy_links_thread(app, layer.get(), {file("site/img/b.png"), core::kLinkPlain});
  spawn_copy_links_thread(app, layer.get(), {file("site/img/a (12).png"), core::kLinkPlain});  // the same link once
  spawn_copy_links_thread(app, layer.get(), {"/elsewhere/c.png", core::kLinkPlain});
  gate.release();
  // One notice for the links copied and one for the file that was refused.
  wait_for_notices(2);

  std::lock_guard lock(mutex);
  ASSERT_EQ(writes.size(), 1u);
  // Four requests leave two links: the repeat is dropped and the outside file has none. They keep
  // the order of asking, with a line break between them and none at the end.
  EXPECT_EQ(writes[0], cdn("/site/img/a.png") + "\n" + cdn("/site/img/b.png"));
  // A single sleep shows that the later requests joined the waiting batch and did not start
  // batches of their own.
  EXPECT_EQ(gate.slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400)}));
  auto shown = notifications.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Скопировано ссылок: 2");
  EXPECT_EQ(shown[0].body, writes[0]);
  EXPECT_EQ(shown[1].title, "Ссылку скопировать не удалось");
  EXPECT_EQ(shown[1].body, "Файл не в папке Varnotek CDN: c.png");
  ASSERT_FALSE(core::log_entries().empty());
  EXPECT_EQ(core::log_entries()[0].level, "warn");
  // The flag has to be down again once the batch is over.
  EXPECT_FALSE(core::LINK_COPY_SCHEDULED);
}

TEST_F(LinkBatch, EachFormOfAPlaceholdersLink) {
  gate.release();
  const std::string a = cdn("/site/img/a.png");
  const std::string photo = cdn("/site/img/photo%20(1).jpg");
  struct Case {
    core::LinkCopyRequest request;
    std::string copied;
  };
  // The request's mode holds either one of the form constants or a width in pixels, so 640 asks
  // for the reduced copy and yields ?w=640.
  const Case cases[] = {
      {{file("site/img/a (12).png"), core::kLinkPlain}, a},
      {{file("site/img/a (12).png"), 640}, a + "?w=640"},
      // the display name is the local one; the link is the service file's
      {{file("site/img/a (12).png"), core::kLinkHtml}, "<img src=\"" + a + "\" alt=\"a (12)\">"},
      {{file("site/img/photo (1).jpg"), core::kLinkMarkdown}, "![photo (1)](" + cdn("/site/img/photo%20%281%29.jpg") + ")"},
      {{file("site/img/photo (1).jpg"), core::kLinkBbcode}, "[img]" + photo + "[/img]"},
  };
  for (const auto& c : cases) {
    // Queueing by hand and calling copy_links directly runs the batch on this thread, so its
    // clipboard write is done when the call returns and nothing has to be waited for.
    core::queue_link_copy(c.request);
    copy_links(app, layer.get());
    std::lock_guard lock(mutex);
    ASSERT_FALSE(writes.empty()) << c.request.path;
    EXPECT_EQ(writes.back(), c.copied) << c.request.mode;
  }
}

TEST_F(LinkBatch, TitleFollowsTheFormsAsked) {
  gate.release();
  struct Case {
    std::vector<core::LinkCopyRequest> requests;
    std::string title;
  };
  // A request counts for the title even when it gives no link: /out/x.md lies outside the sync
  // folder, yet its Markdown form names the notice for the plain link of b.png.
  const Case cases[] = {
      {{{file("site/img/a (12).png"), core::kLinkPlain}}, "Ссылка скопирована"},
      // the reduced copy itself may fail; the title still names it
      {{{file("site/img/nothing.png"), 640}, {file("site/img/b.png"), core::kLinkPlain}},
       "Ссылка на копию шириной 640 px скопирована"},
      {{{"/out/x.md", core::kLinkMarkdown}, {file("site/img/b.png"), core::kLinkPlain}}, "Скопировано в формате Markdown"},
  };
  for (const auto& c : cases) {
    for (const auto& request : c.requests) core::queue_link_copy(request);
    // Notices pile up over the cases and one batch may show two, so the title is read at the first
    // new index, not from the last notice.
    std::size_t before = notifications.shown().size();
    copy_links(app, layer.get());
    auto shown = notifications.shown();
    ASSERT_GT(shown.size(), before);
    EXPECT_EQ(shown[before].title, c.title);
  }
}

}  // namespace
}  // namespace vt::shell
