/*
 * Exercises the path of a file into the send window: queued by a launch, a direct add or the file
 * dialog, announced by one delayed post to the main thread, then taken by the page's request. Most
 * of it runs on the SendTest fixture, whose gate holds the delay and records its length, and whose
 * counters tell how often the window was posted for, created and raised. The queue, the file
 * index, the hidden domains and the log are shared by the whole process, so they are emptied
 * around the tests. The last test builds its own application, because it must destroy it at a
 * chosen moment.
 */
#include "desktop/shell/send/send_window.h"

#include <atomic>
#include <fstream>
#include <memory>

#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/send/send_queue.h"
#include "desktop/shell/send/send_testing.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "webshell/dialogs_fake.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using testing::SendTest;

class SendWindow : public SendTest {
 protected:
  // The queue is emptied by taking from it and dropping the result. Without this, files left by an
  // earlier test would be counted in the next request.
  void SetUp() override {
    (void)pending_send_take();
    sync::file_index_clear();
    upload::apply_hidden_domains({});
    core::clear_log();
  }
  // The index and the hidden domains are cleared again here so that tests outside this fixture do
  // not inherit them.
  void TearDown() override {
    sync::file_index_clear();
    upload::apply_hidden_domains({});
  }
  // Writes a real file into the test's own folder and returns its full path. The temporary stream
  // closes at the end of its statement, so the content is on disk before the path is used.
  std::string file(const std::string& name, const std::string& content = "x") {
    fs::path path = temp.path() / name;
    std::ofstream(path) << content;
    return path.string();
  }
};

TEST_F(SendWindow, UploadLaunchesOfOneSelectionOpenTheWindowOnce) {
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(file("f" + std::to_string(i) + ".txt"));
  for (const auto& path : paths) send_from_args(app, path);
  // A path already waiting must not be queued twice: eleven launches, ten files.
  send_from_args(app, paths[3]);  // the same file again
  // Released only after all the launches, so they all fall into the same wait.
  gate.release();
  wait_until([&] { return posted == 1; });
  EXPECT_EQ(created, 1);
  // One entry means that one wait was started for the whole burst, not one for each launch.
  EXPECT_EQ(gate.slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400)});

  auto request = send_take(app);
  ASSERT_EQ(request["files"].size(), 10u);
  // The request keeps the order in which the paths arrived.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(request["files"][i]["path"], paths[i]);
  // Taking the files empties the queue, so a second request must not deliver them again.
  EXPECT_TRUE(send_take(app)["files"].empty());

  // Later, with the window open: the next launch asks it to take the file and brings it forward.
  send_from_args(app, file("late.txt"));
  // The count runs on from the first burst, so 2 means one more post for the late file.
  wait_until([&] { return posted == 2; });
  EXPECT_EQ(created, 1);
  EXPECT_EQ(raised, 1);
  ASSERT_EQ(emitted("send-files").size(), 1u);
  EXPECT_EQ(emitted("send-files")[0].window, "send");
  // The event carries no files. It only tells the page to ask for them, so the queue stays the one
  // place they are handed out from.
  EXPECT_TRUE(emitted("send-files")[0].payload.is_null());
}

TEST_F(SendWindow, AWindowThatCannotBeCreatedIsLoggedAndTheFilesWait) {
  create_fails = true;
  gate.release();
  send_queue_add(app, {file("a.txt")});
  wait_until([&] { return posted == 1; });
  ASSERT_FALSE(core::log_entries().empty());
  EXPECT_EQ(core::log_entries()[0].level, "error");
  EXPECT_EQ(core::log_entries()[0].text, "no display");
  EXPECT_EQ(gate.slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
  // Opening the window does not touch the queue, so the failed creation loses nothing.
  EXPECT_EQ(send_take(app)["files"].size(), 1u);
}

TEST_F(SendWindow, TheRequestCarriesDomainsAndStoredChoices) {
  // Put in as zeta, alpha, beta, so the sorted list expected below cannot come from the order of
  // insertion.
  sync::file_index_put(1, {"/s/zeta/img/a.png", "zeta", "img", "a.png"});
  sync::file_index_put(2, {"/s/alpha/img/a.png", "alpha", "img", "a.png"});
  sync::file_index_put(3, {"/s/beta/img/a.png", "beta", "img", "a.png"});
  struct Case {
    std::string saved;
    std::vector<std::string> hidden;
    std::string domain;
  };
  const Case cases[] = {
      {"zeta", {}, "zeta"},               // the saved one, still known
      {"gone.example", {}, "alpha"},      // no longer known: the first visible one
      {"", {"alpha"}, "beta"},
      {"", {"alpha", "beta", "zeta"}, "alpha"},  // only hidden ones: the first of them
  };
  for (const auto& c : cases) {
    // The chosen values differ from the defaults (webp off, strip on, format "url"), so the checks
    // cannot pass on settings that were never read.
    core::Settings settings;
    settings.upload_domain = c.saved;
    settings.upload_sub = "shots/2024";
    settings.upload_webp = true;
    settings.strip_meta = false;
    settings.link_format = "md";
    ASSERT_TRUE(core::save_settings(folders, settings));
    upload::apply_hidden_domains(c.hidden);
    auto request = send_take(app);
    EXPECT_EQ(request["domain"], c.domain) << c.saved;
    // Hidden domains stay in the list; hiding one only affects which domain is picked by default.
    EXPECT_EQ(request["domains"], nlohmann::json({"alpha", "beta", "zeta"}));
    EXPECT_EQ(request["sub"], "shots/2024");
    EXPECT_EQ(request["webp"], true);
    EXPECT_EQ(request["strip"], false);
    EXPECT_EQ(request["format"], "md");
    EXPECT_EQ(request["busy"], false);
  }
}

TEST_F(SendWindow, UnreadableSettingsGiveTheDefaults) {
  fs::create_directories(temp.path() / "roaming" / "com.varnotek.cdn.desktop");
  std::ofstream(temp.path() / "roaming" / "com.varnotek.cdn.desktop" / "settings.json") << "{broken";
  // The comparison is on the dumped text, so it pins the order of the keys as well as the values.
  // The domains are empty because SetUp cleared the index.
  auto request = send_take(app);
  EXPECT_EQ(request.dump(), R"({"files":[],"domains":[],"domain":"","sub":"","overwrite":false,"webp":false,)"
                            R"("strip":true,"format":"url","busy":false})");
}

TEST_F(SendWindow, TheFileDialogQueuesWhatTheUserChose) {
  gate.release();
  webshell::FakeDialogs dialogs;
  dialogs.answer({file("a.txt"), "smb://server/b.txt"});
  ASSERT_TRUE(send_pick(app, &dialogs));
  // The dialog runs on its own thread, so what it was asked may be checked only after the post has
  // arrived.
  wait_until([&] { return posted == 1; });
  ASSERT_EQ(dialogs.opened.size(), 1u);
  EXPECT_EQ(dialogs.opened[0].title, "Выберите файлы для загрузки на CDN");
  auto request = send_take(app);
  ASSERT_EQ(request["files"].size(), 1u) << "only local paths";
  EXPECT_FALSE(send_pick(app, nullptr)) << "no dialog service is a failure the page shows";
}

// A launch's open still waiting when the program ends is finished (its window posted to a main
// loop that is going) before the application goes, never after it.
TEST(SendWindowLifetime, AnOpenStillWaitingWhenTheApplicationEndsIsDoneBeforeItGoes) {
  vt::testing::TempFolder temp{"vt-send-end"};
  FakeClock clock;
  platform::FakeKnownFolders folders(temp.path() / "roaming", temp.path() / "home");
  platform::FakeCredentials credentials;
  core::KeyStore keys(credentials, clock);
  // Atomic because the post is made from another thread. It is declared outside the loop, so it
  // outlives each application that counts into it.
  std::atomic<int> posted{0};
  // The plus signs turn both lambdas into plain function pointers, which gives the list a single
  // element type.
  for (auto schedule : {+[](core::App& app) { schedule_send_window(app); },
                        +[](core::App& app) { send_from_args(app, "/tmp/a.txt"); }}) {
    posted = 0;
    auto app = std::make_unique<core::App>(folders, keys);
    // Counts the posts without running them, so no window is needed.
    app->run_on_main = [&posted](std::function<void()>) { ++posted; };
    schedule(*app);
    // Destroying the application has to finish the waiting open. The count is read straight
    // afterwards, with no further waiting, so a late post would fail the test.
    app.reset();
    EXPECT_EQ(posted.load(), 1);
  }
  (void)pending_send_take();
}

}  // namespace
}  // namespace vt::shell
