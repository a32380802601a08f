/*
 * Runs the clipboard worker directly on the test's thread, against a fake clipboard and an
 * uploader that records or refuses. A test fills system_clipboard with what the user copied, calls
 * upload_clipboard_worker, then reads what came out: the uploads, the link written to `clipboard`,
 * the notifications and the log. Copied files leave by another way, the send queue, and are
 * collected with send_take.
 */
#include "desktop/shell/screenshot/clipboard_upload.h"

#include "desktop/core/log/log.h"
#include "desktop/shell/screenshot/quick_names.h"
#include "desktop/shell/screenshot/screenshot_testing.h"
#include "desktop/shell/send/send_queue.h"
#include "platform/png_codec.h"

namespace vt::shell {
namespace {

using testing::QuickUploadTest;
using testing::Uploaded;
using Notice = platform::FakeNotifications::Notice;

class ClipboardUpload : public QuickUploadTest {
 protected:
  // The queue belongs to the process, not to the fixture's application handle, so it is drained
  // before and after a test; files left in it would turn up in a later one.
  ClipboardUpload() { (void)pending_send_take(); }
  ~ClipboardUpload() override { (void)pending_send_take(); }
};

// Two RGBA pixels; the second has alpha 128, so a step that dropped or premultiplied alpha would
// show when the bytes are compared.
const webshell::ClipboardImage kPicture{2, 1, {10, 20, 30, 255, 40, 50, 60, 128}};

TEST_F(ClipboardUpload, WhatTheClipboardHoldsDecidesWhereItGoes) {
  edit_settings([](core::Settings& s) {
    s.shot_domain = "a.example";
    // Blanks are trimmed before slashes: " /notes/ " becomes "/notes/" and then "notes", the
    // subpath expected below.
    s.clip_sub = " /notes/ ";
  });
  struct Case {
    const char* name;
    std::optional<webshell::ClipboardImage> image;
    std::optional<std::string> text;
    const char* folder;
    const char* extension;
  };
  // The second case holds both kinds and still expects img and .png: a picture outranks the text
  // copied along with it.
  const Case cases[] = {
      {"picture", kPicture, std::nullopt, "img", ".png"},
      {"picture with text", kPicture, "https://x/pic.png", "img", ".png"},
      {"text with blanks", std::nullopt, "  hello \n", "docs", ".txt"},
  };
  for (const auto& c : cases) {
    system_clipboard.image = c.image;
    system_clipboard.text = c.text;
    // The fixture's record grows across cases; without this the count of one would fail from the
    // second case on.
    uploads.clear();
    upload_clipboard_worker(app, uploader());
    ASSERT_EQ(uploads.size(), 1u) << c.name;
    const Uploaded& u = uploads[0];
    EXPECT_EQ(u.domain, "a.example");
    EXPECT_EQ(u.folder, c.folder) << c.name;
    EXPECT_EQ(u.subpath, "notes");
    EXPECT_EQ(u.name, "clipboard-" + local_stamp(clock.wall_now()) + c.extension) << c.name;
    if (c.image) {
      auto decoded = platform::decode_png_rgba(std::string(u.bytes.begin(), u.bytes.end()));
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->rgba, c.image->rgba);
      EXPECT_EQ(u.type, "image/png");
    } else {
      EXPECT_EQ(std::string(u.bytes.begin(), u.bytes.end()), *c.text);  // byte for byte
      EXPECT_EQ(u.type, "text/plain");
    }
    const std::string link = clipboard.back();
    EXPECT_EQ(notifications.shown().back(), (Notice{"Загружено из буфера обмена, ссылка скопирована", link}));
    // The log is read from its front, where the newest entry stands, the notifications from their
    // back.
    EXPECT_EQ(core::log_entries().front().text, "Загружено из буфера обмена: " + link);
  }
}

TEST_F(ClipboardUpload, CopiedFilesGoToTheSendQueueWhateverElseIsThere) {
  system_clipboard.files = {"/home/u/a.txt", "/home/u/b c.png"};
  system_clipboard.image = kPicture;
  upload_clipboard_worker(app, uploader());  // no domain known: files do not need one
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(notifications.shown().empty());
  // The send window opens with them a moment later.
  wait_until([&] { return created == 1; });
  EXPECT_EQ(send_take(app)["files"].size(), 2u);
}

// A second copy uploaded within the same second as the first: the service holds its name, so it
// goes up as the next free one instead of failing.
TEST_F(ClipboardUpload, ANameTakenWithinTheSameSecondMovesToTheNextFreeOne) {
  edit_settings([](core::Settings& s) { s.shot_domain = "a.example"; });
  const std::string stamp = local_stamp(clock.wall_now());
  for (const char* what : {"picture", "text"}) {
    // The picture pass offers the text as well and must still end in .png; the text pass has to
    // remove the picture to be reached at all.
    system_clipboard.image = std::string(what) == "picture" ? std::optional(kPicture) : std::nullopt;
    system_clipboard.text = "note";
    const std::string extension = std::string(what) == "picture" ? ".png" : ".txt";
    std::vector<std::string> tried;
    upload_clipboard_worker(app, [&](const std::string&, const std::string&, const std::string&,
                                     const std::string& name, std::vector<std::uint8_t>,
                                     const std::string&) -> Result<std::string> {
      tried.push_back(name);
      // Only the first name is refused as taken, so the second try ends the run. The number goes
      // before the extension and starts at 2: "clipboard-<stamp>.png", then
      // "clipboard-<stamp>-2.png".
      if (tried.size() == 1) return fail("сервер ответил кодом 409 taken", FailureKind::Refused, 409);
      return "https://cdn.test/" + name;
    });
    EXPECT_EQ(tried, (std::vector<std::string>{"clipboard-" + stamp + extension, "clipboard-" + stamp + "-2" + extension}))
        << what;
    EXPECT_EQ(notifications.shown().back().title, "Загружено из буфера обмена, ссылка скопирована") << what;
  }
}

TEST_F(ClipboardUpload, NothingUsableAndEachFailureSayWhy) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Notice notice;
  };
  // The order matters, as a case inherits what the earlier ones arranged: the domain set by
  // "empty" also serves the two after it. The first case has an empty clipboard too, yet must name
  // the missing domain, so the domain is checked first.
  const Case cases[] = {
      {"no domain before reading", [] {},
       {"Не удалось загрузить из буфера обмена",
        "Нет домена для загрузки: войдите в приложение и дождитесь синхронизации"}},
      {"empty", [this] { edit_settings([](core::Settings& s) { s.shot_domain = "a.example"; }); },
       {"Нечего загружать", "В буфере обмена нет картинки, текста или файлов"}},
      {"blank text", [this] { system_clipboard.text = " \r\n\t "; },
       {"Нечего загружать", "В буфере обмена нет картинки, текста или файлов"}},
      {"refused", [this] {
         system_clipboard.text = "note";
         upload_fails = "Нет места";
       }, {"Не удалось загрузить из буфера обмена", "Нет места"}},
  };
  for (const auto& c : cases) {
    c.arrange();
    upload_clipboard_worker(app, uploader());
    EXPECT_EQ(notifications.shown().back(), c.notice) << c.name;
  }
  EXPECT_EQ(core::log_entries().front().text, "Не удалось загрузить из буфера обмена: Нет места");
  // None of the failures wrote a link, so the user's copied content was not replaced.
  EXPECT_TRUE(clipboard.empty());
}

}  // namespace
}  // namespace vt::shell
