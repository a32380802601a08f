/*
 * Exercises the end of a screenshot against the fakes of QuickUploadTest, which record uploads,
 * clipboard texts, notices and destroyed windows. Most tests call the worker functions directly,
 * so results can be checked as soon as the call returns. The last one goes through a command and
 * real worker threads, and therefore has to wait for the notices. The log is read from the front,
 * where the newest entry stands, while notices and clipboard texts are read from the back.
 */
#include "desktop/shell/screenshot/shot_upload.h"

#include "desktop/core/log/log.h"
#include "desktop/shell/screenshot/last_shot.h"
#include "desktop/shell/screenshot/quick_names.h"
#include "desktop/shell/screenshot/screenshot_testing.h"
#include "platform/png_codec.h"

#include <set>
#include <thread>

namespace vt::shell {
namespace {

using testing::QuickUploadTest;
using Notice = platform::FakeNotifications::Notice;

// Gives these tests a suite name of their own; the state and the fakes come from the base.
class ShotUpload : public QuickUploadTest {};

// The stamp is in local time, so the zone is fixed to UTC before the first conversion; otherwise
// the literals would hold only on machines in that zone.
TEST(QuickNames, StampAndSubfolderAsTheUploadsUseThem) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  using namespace std::chrono;
  const WallTime when = sys_days{2024y / May / 1} + 9h + 30min + 15s;
  EXPECT_EQ(screenshot_file_name(when), "screenshot-2024-05-01-093015.png");
  EXPECT_EQ(local_stamp(when), "2024-05-01-093015");
  // White space goes first and slashes after it: " /shots/ " becomes "/shots/" and then "shots".
  // Slashes inside, as in "a/b", stay, and a text of slashes alone becomes empty, meaning no
  // subfolder.
  const std::pair<const char*, const char*> subfolders[] = {
      {"screenshots", "screenshots"}, {" /shots/ ", "shots"}, {"///", ""}, {"\t a/b \n", "a/b"}, {"", ""}};
  for (const auto& [stored, used] : subfolders) EXPECT_EQ(trim_subfolder(stored), used) << stored;
}

// Two opaque pixels side by side, (1, 2, 3) and (4, 5, 6), so that a swapped channel or pixel
// order would show.
std::vector<std::uint8_t> tiny_png() {
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 255, 4, 5, 6, 255};
  return *platform::encode_png(2, 1, rgba);
}

TEST_F(ShotUpload, GoesIntoImgOfTheScreenshotDomainWithItsNameAndTheLinkIsCopied) {
  struct Case {
    const char* domain;
    const char* subfolder;
    const char* used_domain;
    const char* used_subfolder;
  };
  // With no domain set, the upload falls back to the index. b.example is put first on purpose:
  // a.example must win by sort order, not by order of insertion.
  sync::file_index_put(1, sync::FileEntry{"/x", "b.example", "img", "a.png", {}, {}, 1});
  sync::file_index_put(2, sync::FileEntry{"/y", "a.example", "img", "b.png", {}, {}, 1});
  const Case cases[] = {
      {"", "screenshots", "a.example", "screenshots"},
      {"   ", " /shots/ ", "a.example", "shots"},       // blank counts as none
      {" mine.example", "", " mine.example", ""},       // used as stored
  };
  for (const auto& c : cases) {
    edit_settings([&](core::Settings& s) {
      s.shot_domain = c.domain;
      s.shot_subfolder = c.subfolder;
    });
    // Emptied for each case, so that the size check proves exactly one upload and index 0 is this
    // case's.
    uploads.clear();
    upload_screenshot(app, tiny_png(), uploader());
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].domain, c.used_domain);
    EXPECT_EQ(uploads[0].folder, "img");
    EXPECT_EQ(uploads[0].subpath, c.used_subfolder);
    EXPECT_EQ(uploads[0].type, "image/png");
    EXPECT_EQ(uploads[0].bytes, tiny_png());
    // Compares with a name made after the upload, which needs the fixture's clock to stand still
    // in between.
    EXPECT_EQ(uploads[0].name, screenshot_file_name(clock.wall_now()));
  }
  ASSERT_FALSE(clipboard.empty());
  // One link must appear in three places: on the clipboard, as the notice's body and in the log
  // line.
  const std::string link = clipboard.back();
  EXPECT_EQ(notifications.shown().back(), (Notice{"Скриншот загружен, ссылка скопирована", link}));
  EXPECT_EQ(core::log_entries().front().text, "Скриншот загружен: " + link);

  // A clipboard that refuses the link: the shorter title, the link still the body.
  clipboard_fails = true;
  upload_screenshot(app, tiny_png(), uploader());
  EXPECT_EQ(notifications.shown().back().title, "Скриншот загружен");
}

// Two quick uploads within one second share a name, which the service refuses with 409: the
// next free name is taken; any other refusal ends the upload at once.
TEST_F(ShotUpload, ANameTheServiceHoldsAlreadyMovesToTheNextFreeOne) {
  edit_settings([](core::Settings& s) { s.shot_domain = "a.example"; });
  const std::string first = screenshot_file_name(clock.wall_now());
  // Cuts the four characters of ".png", so that a numbered name can be built as the stem plus
  // "-2.png".
  const std::string stem = first.substr(0, first.size() - 4);
  struct Case {
    const char* name;
    std::set<std::string> held;  // names the service holds already
    long refusal;                // the status of every refusal
    std::vector<std::string> tried;
    bool uploaded;
  };
  const Case cases[] = {
      {"free", {}, 409, {first}, true},
      {"taken twice", {first, stem + "-2.png"}, 409, {first, stem + "-2.png", stem + "-3.png"}, true},
      {"another refusal", {first}, 403, {first}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tried;
    // Plays the service: records each name asked for and refuses those held. In "taken twice" the
    // plain name and "-2" get 409 and "-3" succeeds, so three names are tried; in the 403 case the
    // first refusal is the last call.
    const QuickUploader service = [&](const std::string&, const std::string&, const std::string&,
                                      const std::string& name, std::vector<std::uint8_t>,
                                      const std::string&) -> Result<std::string> {
      tried.push_back(name);
      if (c.held.count(name)) {
        return fail("сервер ответил кодом " + std::to_string(c.refusal) + " taken", FailureKind::Refused, c.refusal);
      }
      // The link contains the accepted name, so the clipboard check below also proves which try
      // succeeded.
      return "https://cdn.test/a.example/img/screenshots/" + name;
    };
    // Clipboard texts pile up across cases; without this the failing case would see the link of
    // the one before.
    clipboard.clear();
    upload_screenshot(app, tiny_png(), service);
    EXPECT_EQ(tried, c.tried) << c.name;
    if (c.uploaded) {
      ASSERT_FALSE(clipboard.empty()) << c.name;
      EXPECT_EQ(clipboard.back(), "https://cdn.test/a.example/img/screenshots/" + c.tried.back()) << c.name;
    } else {
      EXPECT_TRUE(clipboard.empty()) << c.name;
      EXPECT_EQ(notifications.shown().back().title, "Скриншот не загружен") << c.name;
    }
  }
}

TEST_F(ShotUpload, EachFailureIsLoggedAndShownUnderOneTitle) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Result<std::vector<std::uint8_t>> job;
    std::string message;
  };
  // The order matters, as settings last from case to case: "no domain" has to run before "refused"
  // stores one. The first case needs no arranging, because a failed picture is reported before the
  // settings are read.
  const Case cases[] = {
      {"no shot", [] {}, fail("no shot"), "no shot"},
      {"no domain", [] {}, tiny_png(), "Нет домена для скриншотов: войдите в приложение и дождитесь синхронизации"},
      {"refused", [this] {
         edit_settings([](core::Settings& s) { s.shot_domain = "a.example"; });
         upload_fails = "Сервер отказал";
       }, tiny_png(), "Сервер отказал"},
  };
  for (const auto& c : cases) {
    c.arrange();
    upload_screenshot(app, c.job, uploader());
    EXPECT_EQ(notifications.shown().back(), (Notice{"Скриншот не загружен", c.message})) << c.name;
    EXPECT_EQ(core::log_entries().front().text, "Скриншот не загружен: " + c.message) << c.name;
    EXPECT_EQ(core::log_entries().front().level, "error") << c.name;
  }
  // Checked once after the loop, since none of the cases may have copied anything.
  EXPECT_TRUE(clipboard.empty());
}

TEST_F(ShotUpload, ABodyThatIsNoPngIsRefusedAndKeepsTheOverlayAndTheShot) {
  store_last_shot(LastShot{{0, 0, 0, 255}, tiny_png(), 1, 1});
  // A signature cut short, JSON text and an empty body: each must be turned away before the window
  // is destroyed or the store cleared, which the checks after the loop confirm.
  for (const std::string& body : {std::string("\x89PN"), std::string("{\"png\":true}"), std::string()}) {
    auto uploaded = shot_upload(app, "shot", body);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().message, "Скриншот не получился");
    auto copied = shot_copy(app, "shot", body);
    ASSERT_FALSE(copied);
  }
  EXPECT_TRUE(destroyed.empty());
  EXPECT_FALSE(last_shot_png().empty());
  clear_last_shot();
}

TEST_F(ShotUpload, CopyPutsTheDecodedPictureOnTheClipboardOrSaysWhyNot) {
  const std::vector<std::uint8_t> png = tiny_png();
  const std::string body(png.begin(), png.end());
  shot_copy_worker(app, body);
  ASSERT_TRUE(system_clipboard.image);
  EXPECT_EQ(system_clipboard.image->width, 2);
  EXPECT_EQ(system_clipboard.image->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(notifications.shown().back(), (Notice{"Скриншот скопирован в буфер обмена", ""}));

  // The picture still decodes here, so the message must be the clipboard's own.
  system_clipboard.fail_write = fail("clipboard owner gone");
  shot_copy_worker(app, body);
  EXPECT_EQ(notifications.shown().back(), (Notice{"Не удалось скопировать: clipboard owner gone", ""}));

  // The worker doesn't repeat the signature check of shot_copy, so this text reaches the decoder.
  // Only the start of the title is compared, which leaves the decoder free in its wording.
  shot_copy_worker(app, "\x89PNG but broken");
  EXPECT_EQ(notifications.shown().back().title.rfind("Не удалось скопировать: ", 0), 0u);
}

TEST_F(ShotUpload, FinishClosesTheOverlayAndASecondFinishFindsNoShot) {
  store_last_shot(LastShot{{9, 9, 9, 255}, tiny_png(), 1, 1});
  // The window is destroyed and the shot taken before the worker starts, so both can be checked
  // right after the call, without waiting.
  shot_crop_and_upload(app, "shot", {0, 0, 1, 1});
  EXPECT_EQ(destroyed, std::vector<std::string>{"shot"});
  EXPECT_TRUE(last_shot_png().empty());
  // Without a domain both reach the failure notice: the first with the domain's message, the
  // second with "no shot".
  shot_crop_and_upload(app, "shot", {0, 0, 1, 1});
  for (;;) {
    auto shown = notifications.shown();
    if (shown.size() >= 2) {
      // The two workers may finish in either order, so the bodies are compared as a set.
      std::set<std::string> bodies = {shown[0].body, shown[1].body};
      EXPECT_TRUE(bodies.count("no shot")) << shown[0].body << " / " << shown[1].body;
      break;
    }
    std::this_thread::yield();
  }
}

}  // namespace
}  // namespace vt::shell
