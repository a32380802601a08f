/*
 * Drives whole runs through send_run_start against a test upload service and checks what comes
 * out: stored files, logged requests, events, clipboard, notices and log. The fixture joins that
 * service with SendHarness, whose callbacks record what the worker thread does under one mutex. A
 * test puts files on the service to occupy names, calls run(), which returns only when the worker
 * has finished reporting, and then reads the records. Events pile up over several runs of one
 * test, while uploads() empties the request log at each call.
 */
#include "desktop/shell/send/send_run.h"

#include <fstream>

#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/shell/send/send_testing.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/upload/image_cleaners/image_fixtures_testing.h"
#include "desktop/upload/upload_single/upload_service_testing.h"
#include "desktop/upload/upload_single/upload_single.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

class SendRun : public upload::testing::UploadServiceTest, public testing::SendHarness {
 protected:
  void SetUp() override {
    UploadServiceTest::SetUp();
    // With the gate open no sleep in the code under test blocks.
    service::upload_routing().set_direct_upload_on(false);
    gate.release();
    // The tests read log entries by position, so lines from an earlier test must be gone.
    core::clear_log();
    // An open window without the focus is the usual case here: the question about focus succeeds
    // with false, and a notice is due.
    window_open = true;
  }

  std::string file(const std::string& name, const std::string& content = "content") {
    fs::path path = temp.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  SendOptions options(std::vector<std::string> paths) {
    SendOptions o;
    o.paths = std::move(paths);
    // The spaces are deliberate: the addresses expected below contain "demo-site", so each upload
    // also checks the trimming.
    o.domain = " demo-site ";
    o.format = "url";
    return o;
  }

  // Starts a run and waits for its end, notification included.
  void run(SendOptions o) {
    // Both counts are taken before the start, so a second run in the same test waits for its own
    // end and its own notice.
    const std::size_t runs = emitted("send-done").size();
    const std::size_t shown = notifications.shown().size();
    ASSERT_TRUE(send_run_start(app, "send", std::move(o)));
    wait_until([&] {
      std::size_t done = 0;
      // wait_until calls this with `mutex` held, so it reads `emits` directly; emitted() would
      // lock the same mutex again and hang.
      for (const auto& e : emits) done += e.event == "send-done";
      // The worker asks about the focus after "send-done", so waiting for that event alone could
      // return too early.
      return done > runs && focus_asked > 0;
    });
    {
      std::lock_guard lock(mutex);
      // Reset so that the next run waits for its own question.
      focus_asked = 0;
      // A focused window gets no notice, and waiting for one would last until the guard runs out.
      if (window_open && window_focused) return;
    }
    wait_for_notice_after(shown);
    ASSERT_GT(notifications.shown().size(), shown);
  }

  // The notice comes from the run's thread after its last event; the fake keeps no signal.
  void wait_for_notice_after(std::size_t shown) {
    // Returns without a word when the deadline passes; the caller's own check of the notices has
    // to report it.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (notifications.shown().size() == shown && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<nlohmann::json> progress(const char* state) {
    std::vector<nlohmann::json> out;
    for (const auto& e : emitted("send-progress"))
      if (e.payload["state"] == state) out.push_back(e.payload);
    return out;
  }

  // The POSTs to /upload (one request each) and to the session routes since the last look.
  std::vector<devservice::LoggedRequest> uploads() {
    std::vector<devservice::LoggedRequest> out;
    for (auto& request : requests())
      if (request.method == "POST" && request.path.starts_with("/upload")) out.push_back(request);
    // Cleared on each call, so a test can count the requests of one run, or drop those of its
    // preparations.
    service().control().clear_requests();
    return out;
  }

  static std::string first_log() {
    auto entries = core::log_entries();
    // The log is newest first, so this is the latest entry, added to a failed assertion to show
    // why an upload did not succeed.
    return entries.empty() ? std::string() : entries.front().text;
  }

  static std::optional<std::string> part(const devservice::LoggedRequest& request, const std::string& name) {
    for (const auto& p : request.parts)
      if (p.name == name) return p.text;
    // Tells a field that was not sent from one sent empty.
    return std::nullopt;
  }
};

// note.txt and note-2.txt are both taken, so the third try wins. README has no dot and .env only a
// leading one, so both get the number at the end.
TEST_F(SendRun, ATakenNameGetsTheNextFreeNumber) {
  put_file("docs", "note.txt", "older");
  put_file("docs", "note-2.txt", "older");
  put_file("files", "README", "older");
  put_file("files", ".env", "older");
  const std::vector<std::string> paths = {file("note.txt"), file("README"), file(".env")};
  run(options(paths));

  auto done = progress("ok");
  ASSERT_EQ(done.size(), 3u) << first_log();
  const std::string cdn = service().cdn_base() + "/demo-site/";
  EXPECT_EQ(done[0]["url"], cdn + "docs/note-3.txt");
  EXPECT_EQ(done[1]["url"], cdn + "files/README-2");
  EXPECT_EQ(done[2]["url"], cdn + "files/.env-2");
  EXPECT_EQ(done[0]["path"], paths[0]);
  EXPECT_EQ(stored("demo-site", "docs", "note-3.txt"), "content");
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_EQ(clipboard[0], cdn + "docs/note-3.txt\n" + cdn + "files/README-2\n" + cdn + "files/.env-2");
  EXPECT_EQ(emitted("send-done").back().payload, (nlohmann::json{{"ok", 3}, {"failed", 0}, {"copied", true}}));
  EXPECT_EQ(notifications.shown().back().title, "Загружено на CDN, ссылки скопированы");
  EXPECT_EQ(notifications.shown().back().body, clipboard[0]);
  // The last entry is the oldest, which is the first file's.
  EXPECT_EQ(core::log_entries().back().text, "Загружено на CDN: " + cdn + "docs/note-3.txt");
  EXPECT_TRUE(sync::WAKE);
  EXPECT_TRUE(sync::QUOTA_REFRESH);
  EXPECT_TRUE(sync::activities().empty());
  EXPECT_FALSE(send_busy());
}

TEST_F(SendRun, FiftyTakenNamesFailTheFile) {
  put_file("docs", "a.txt", "older");
  // Together with a.txt these are 50 names, as many as kSendNameTries; a-51.txt would be free but
  // is never tried.
  for (int n = 2; n <= 50; ++n) put_file("docs", "a-" + std::to_string(n) + ".txt", "older");
  run(options({file("a.txt")}));
  auto failed = progress("error");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "Файл с таким именем уже есть на сервере");
  // One request for each name tried.
  EXPECT_EQ(uploads().size(), 50u);
  EXPECT_EQ(core::log_entries().front().text, "Не загружен a.txt: Файл с таким именем уже есть на сервере");
}

TEST_F(SendRun, OverwriteReplacesWithASecondUpload) {
  // Empties the request log, so that only the run's own requests are counted below.
  put_file("docs", "note.txt", "older");
  (void)uploads();
  auto o = options({file("note.txt", "newer")});
  o.overwrite = true;
  run(o);
  // The plain try is refused as taken, and the second request replaces the file under the same
  // name.
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_EQ(stored("demo-site", "docs", "note.txt"), "newer");
  EXPECT_EQ(progress("ok").at(0)["url"], service().cdn_base() + "/demo-site/docs/note.txt");
}

TEST_F(SendRun, SixteenMebibytesGoInOneRequestAndOneByteMoreAsASession) {
  // The limit itself belongs to the single request, since upload_as compares with "greater than".
  const std::string at_limit(upload::kSingleUploadMax, 'a');
  run(options({file("at-limit.bin", at_limit)}));
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/upload");
  run(options({file("over.bin", at_limit + "b")}));
  sent = uploads();
  ASSERT_FALSE(sent.empty());
  // uploads() also collects "/upload" itself, so a single request sent by mistake would show up
  // here.
  for (const auto& request : sent) EXPECT_TRUE(request.path.starts_with("/upload/session")) << request.path;
  // Events of both runs are still recorded, hence two.
  EXPECT_EQ(progress("ok").size(), 2u);
}

TEST_F(SendRun, LifetimesOutsideTheBoundsAreKeepAndTheChoicesAreStored) {
  struct Case {
    std::optional<std::uint64_t> ttl;
    std::optional<std::string> sent;
  };
  // One value on each side of either bound, the bounds themselves, and no lifetime at all.
  const Case cases[] = {{59, std::nullopt}, {60, "60"}, {315'360'000, "315360000"}, {315'360'001, std::nullopt},
                        {std::nullopt, std::nullopt}};
  int i = 0;
  for (const auto& c : cases) {
    // A new name for each case: a repeated one would be taken and cost a second request.
    auto o = options({file("t" + std::to_string(i++) + ".txt")});
    o.ttl = c.ttl;
    o.sub = "  /Фото 2024/отпуск/ ";
    // Not a known format, so it is stored as "url" below.
    o.format = "svg";
    run(o);
    auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(part(sent[0], "ttl"), c.sent) << c.ttl.value_or(0);
    // The outer slashes and the spaces are gone, the one inside the first name included.
    EXPECT_EQ(part(sent[0], "subpath"), "Фото2024/отпуск");
  }
  auto settings = core::load_settings(folders);
  ASSERT_TRUE(settings);
  // The domain is stored as it came in; only the upload trims it.
  EXPECT_EQ(settings->upload_domain, " demo-site ");
  EXPECT_EQ(settings->upload_sub, "Фото2024/отпуск");
  EXPECT_EQ(settings->link_format, "url");
}

TEST_F(SendRun, SignedOutEveryFileFailsAndNothingIsCopied) {
  sync::clear_session();
  window_open = false;  // closed meanwhile: the question fails and the notice is shown
  run(options({file("a.txt"), file("b.txt")}));
  auto failed = progress("error");
  // A missing session fails each file on its own, and the run still goes through the whole list.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1]["error"], "нет входа");
  EXPECT_TRUE(clipboard.empty());
  EXPECT_EQ(emitted("send-done").back().payload, (nlohmann::json{{"ok", 0}, {"failed", 2}, {"copied", false}}));
  EXPECT_EQ(notifications.shown().back().title, "Загружено: 0, с ошибкой: 2");
  EXPECT_EQ(notifications.shown().back().body, "");
}

TEST_F(SendRun, AFocusedWindowGetsNoNotice) {
  window_focused = true;
  // With no paths the run has no progress events but still ends with "send-done".
  run(options({}));
  EXPECT_EQ(emitted("send-done").back().payload, (nlohmann::json{{"ok", 0}, {"failed", 0}, {"copied", false}}));
  EXPECT_TRUE(notifications.shown().empty());
}

TEST_F(SendRun, RefusalsLeaveNoRunBehind) {
  EXPECT_EQ(send_run_start(app, "send", [&] {
              auto o = options({});
              // A no-break space counts as white space too. This refusal must leave the flag
              // unset, or the start further down would be refused.
              o.domain = " \u00a0 ";
              return o;
            }()).error().message,
            "Выберите домен");
  // A run held at its first event keeps the flag; a second one is refused.
  std::mutex hold;
  std::unique_lock held(hold);
  // The worker stops inside its first "busy" event until `held` is unlocked, which keeps the run
  // under way for as long as the test needs.
  app.emit_to = [&](const std::string&, const std::string& event, const nlohmann::json&) {
    if (event == "send-progress") std::lock_guard wait(hold);
    std::lock_guard lock(mutex);
    emits.push_back({"send", event, nullptr});
    changed.notify_all();
  };
  ASSERT_TRUE(send_run_start(app, "send", options({file("a.txt")})));
  EXPECT_TRUE(send_busy());
  EXPECT_EQ(send_run_start(app, "send", options({file("b.txt")})).error().message, "Загрузка уже идёт");
  held.unlock();
  wait_until([&] { return focus_asked > 0; });
  // The replaced handler refers to locals of this test, so the test must not return before the
  // worker is past its last event.
  wait_for_notice_after(0);
  EXPECT_FALSE(send_busy());
}

// WebP on, for a JPEG whose WebP name is taken: the copy goes up as photo-2.webp into the folder
// of the photo's own type.
TEST_F(SendRun, AWebpCopyTakesTheNextFreeName) {
  upload::testing::JpegFixture fixture;
  fixture.pixels = upload::testing::test_picture(256, 192, 3);
  auto jpeg = upload::testing::encode_jpeg(fixture);
  // The name is taken in "img", the folder for jpg, where the copy will go.
  put_file("img", "photo.webp", "older");
  auto o = options({file("photo.jpg", std::string(jpeg.begin(), jpeg.end()))});
  o.webp = true;
  run(o);
  auto done = progress("ok");
  ASSERT_EQ(done.size(), 1u) << first_log();
  EXPECT_EQ(done[0]["url"], service().cdn_base() + "/demo-site/img/photo-2.webp");
  // A WebP file starts with "RIFF" and four bytes of size; its type follows at offset 8.
  EXPECT_EQ(stored("demo-site", "img", "photo-2.webp").substr(8, 4), "WEBP");
}

}  // namespace
}  // namespace vt::shell
