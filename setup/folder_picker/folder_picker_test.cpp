/*
 * Tests the two path functions with tables and then the whole command against a fake dialog. The
 * fixture turns the command's answer, which comes from another thread, into a plain return value,
 * so the calls run strictly one after another and the fake's record of them can be checked by
 * position.
 */
#include "setup/folder_picker/folder_picker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "base/testing/temp_folder.h"
#include "webshell/dialogs_fake.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;

TEST(FolderPicker, TheAnswerEndsInTheProductFolderWhateverTheCaseOfItsAsciiLetters) {
  // Only the ASCII case of the last component is forgiven: a suffix, a doubled space or an
  // underscore makes it another folder, and the product folder is added inside. A path that
  // already ends in the product folder comes back untouched, even with its trailing slash.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/apps", "/srv/apps/Varnotek CDN"},
      {"/srv/apps/Varnotek CDN", "/srv/apps/Varnotek CDN"},
      {"/srv/apps/varnotek cdn", "/srv/apps/varnotek cdn"},
      {"/srv/apps/VARNOTEK CDN", "/srv/apps/VARNOTEK CDN"},
      {"/srv/apps/Varnotek CDN 2", "/srv/apps/Varnotek CDN 2/Varnotek CDN"},
      {"/srv/apps/Varnotek  CDN", "/srv/apps/Varnotek  CDN/Varnotek CDN"},
      {"/srv/apps/Varnotek_CDN", "/srv/apps/Varnotek_CDN/Varnotek CDN"},
      {"/srv/apps/Varnotek CDN/", "/srv/apps/Varnotek CDN/"},
      {"/srv/Вarnotek CDN", "/srv/Вarnotek CDN/Varnotek CDN"},  // a Cyrillic В is no B
      {"/", "/Varnotek CDN"},
      {"/srv/apps/", "/srv/apps/Varnotek CDN"},
  };
  for (const auto& [chosen, answer] : cases) EXPECT_EQ(install_folder_for(chosen), answer) << chosen;
}

TEST(FolderPicker, TheDialogOpensInTheShownFoldersParentWhenThatIsAFolder) {
  testing::TempFolder temp;
  const fs::path programs = temp.path() / "programs";
  fs::create_directories(programs);
  // The link counts as a folder because its target is one, and the answer keeps the link's own
  // path instead of the target's.
  fs::create_directory_symlink(programs, temp.path() / "link");
  std::ofstream(temp.path() / "file") << "x";
  // The "Varnotek CDN" folders are not created: only the parent has to exist. With "missing" there
  // is no parent, and with "file" it is no folder, so both give nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {(programs / "Varnotek CDN").string(), programs.string()},
      {(programs / "Varnotek CDN").string() + "/", programs.string()},
      {(temp.path() / "link" / "Varnotek CDN").string(), (temp.path() / "link").string()},
      {(temp.path() / "missing" / "Varnotek CDN").string(), std::nullopt},
      {(temp.path() / "file" / "Varnotek CDN").string(), std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"Varnotek CDN", std::nullopt},
  };
  for (const auto& [current, start] : cases) EXPECT_EQ(dialog_start_folder(current), start) << current;
}

// The order of the members matters: the body is built from a reference to dialogs, which must be
// constructed first and destroyed last.
struct PickerFixture {
  webshell::FakeDialogs dialogs;
  webshell::CommandRouter::Body body = make_pick_dir(dialogs);

  webshell::Reply pick(const std::string& current) {
    // The responder is copied into the dialog's thread, but a promise cannot be copied, so the
    // copies share this one.
    auto answered = std::make_shared<std::promise<webshell::Reply>>();
    auto reply = answered->get_future();
    webshell::Invocation invocation;
    invocation.command = "pick_dir";
    invocation.args = {{"current", current}};
    body(invocation, webshell::Responder("pick_dir", [answered](webshell::Reply r) { answered->set_value(std::move(r)); }));
    // Blocks until the thread has answered; a command that never answered would hang the test
    // here.
    return reply.get();
  }
};

TEST(FolderPicker, PickDirAnswersTheInstallFolderNullOnCancelAndTheDialogsFailure) {
  testing::TempFolder temp;
  PickerFixture f;
  f.dialogs.answer({"/srv/apps"});
  auto chosen = f.pick((temp.path() / "Varnotek CDN").string());
  ASSERT_TRUE(chosen.ok) << chosen.error;
  EXPECT_EQ(chosen.value, "/srv/apps/Varnotek CDN");

  // No answer is set for this call, and the fake then reports that nothing was chosen.
  auto cancelled = f.pick("");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());

  f.dialogs.answer_failure(fail("Окно выбора файлов недоступно: нет дисплея", FailureKind::Unavailable));
  auto failed = f.pick("/");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "Окно выбора файлов недоступно: нет дисплея");

  // One record for each pick above, the failed one included. The first started in the temporary
  // folder, the parent of the path shown; "" and "/" have no parent to offer, so their start
  // folder stays empty.
  ASSERT_EQ(f.dialogs.picked.size(), 3u);
  EXPECT_EQ(f.dialogs.picked[0].start_folder, temp.path().string());
  EXPECT_EQ(f.dialogs.picked[0].title, "") << "no title of our own";
  EXPECT_EQ(f.dialogs.picked[1].start_folder, "") << "the dialog's own choice";
  EXPECT_EQ(f.dialogs.picked[2].start_folder, "");
}

}  // namespace
}  // namespace vt::setup
