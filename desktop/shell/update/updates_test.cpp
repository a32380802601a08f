/*
 * Drives the check and the install end to end over HTTP against a development service running in
 * the test process. Each test publishes a release through the control address, runs the updater
 * and then looks at the update state, the recorded start arguments, the quit count and the files
 * left in the installer folder. Transport, manifest reading and signature check are the real ones;
 * starting and quitting are only recorded.
 */
#include "desktop/shell/update/updates.h"

#include <httplib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/keystore/keystore.h"
#include "devservice/service.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using vt::testing::TempFolder;

// The program's updater against the development service in-process, with the installer's
// folder and start played by the test.
class Updates : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so `temp`, `clock` and `credentials` have
  // to stay above the members that take them here.
  Updates() : folders(temp.path() / "roaming", temp.path() / "home"), keys(credentials, clock), app(folders, keys) {}

  void SetUp() override {
    auto started = devservice::DevService::start(devservice::Options{temp.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
    app.clock = &clock;
    // Starts from the program's own updater and then replaces its surroundings, so the build's
    // public key and the real transport stay in use.
    updater = system_updater();
    updater.endpoint = service->api_base() + "/app/desktop/update/{{target}}/{{arch}}/{{current_version}}";
    // Fixed to false so the target is "linux" wherever the test binary happens to lie.
    updater.per_machine = [] { return false; };
    fs::create_directories(temp.path() / "installers");
    updater.installer_folder = [this]() -> Result<fs::path> { return temp.path() / "installers"; };
    updater.start = [this](const std::vector<std::string>& argv) -> Status {
      started_argv.push_back(argv);
      return ok();
    };
    app.quit_program = [this] { ++quits; };
  }

  // A failed ASSERT leaves only this helper: the test is marked as failed, but its body runs on.
  void publish(const std::string& body) {
    httplib::Client control(service->control_base());
    auto res = control.Post("/update/publish", body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Returns a copy made under the lock, so callers can inspect it without holding the mutex.
  core::UpdateState state() {
    std::lock_guard lock(app.state.update_mutex);
    return app.state.update;
  }

  std::vector<fs::path> installers() const {
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(temp.path() / "installers")) files.push_back(item.path());
    return files;
  }

  TempFolder temp;
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  core::KeyStore keys;
  core::App app;
  std::unique_ptr<devservice::DevService> service;
  Updater updater;
  std::vector<std::vector<std::string>> started_argv;
  int quits = 0;
};

TEST_F(Updates, NothingPublishedThenAReleaseInEitherFormIsFoundAndInstalled) {
  ASSERT_TRUE(update_check(app, updater));
  // The first check succeeds with nothing to offer, and the time of the check is recorded all the
  // same.
  EXPECT_FALSE(state().available);
  EXPECT_TRUE(state().checked);

  for (const bool per_platform : {false, true}) {
    started_argv.clear();
    publish(std::string(R"({"version":"0.38.0","notes":"  \n ","pub_date":"2026-03-05T23:30:00-02:00","platforms":)") +
            (per_platform ? "true" : "false") + "}");
    {
      // The first round leaves `installing` true. Without this reset the second install would
      // return success at once and start nothing, and the argument count below would be 0.
      std::lock_guard lock(app.state.update_mutex);
      app.state.update.available.reset();
      app.state.update.installing = false;  // the program would have ended after the first
    }
    ASSERT_TRUE(update_check(app, updater));
    ASSERT_TRUE(state().available);
    EXPECT_EQ(state().available->version, "0.38.0");
    EXPECT_EQ(state().available->date, "2026-03-05T23:30:00-02:00") << "kept in the manifest's own offset";

    auto installed = update_install(app, updater);
    ASSERT_TRUE(installed) << installed.error().message;
    ASSERT_EQ(started_argv.size(), 1u);
    const fs::path installer = started_argv[0][0];
    EXPECT_EQ(std::vector<std::string>(started_argv[0].begin() + 1, started_argv[0].end()),
              (std::vector<std::string>{"/UPDATE", "/P"}));
    struct stat info {};
    ASSERT_EQ(::stat(installer.c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits as well, so the mode has to be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The bytes counted during the download must equal the size of the file written, which shows
    // that no piece was lost or counted twice.
    EXPECT_EQ(state().done, static_cast<std::uint64_t>(info.st_size));
    EXPECT_EQ(state().total, static_cast<std::uint64_t>(info.st_size));
    // Success leaves the flag set, since the program is expected to end.
    EXPECT_TRUE(state().installing);
  }
  EXPECT_EQ(quits, 2);
  // Both rounds install 0.38.0, so the second file gets the name ending in -1.
  EXPECT_EQ(installers().size(), 2u) << "a new file each time, never one written over";
}

TEST_F(Updates, ABadSignatureInstallsNothingAndKeepsTheOffer) {
  struct Case {
    std::string signing;
    std::string public_key;
    std::string error;
  };
  const Case cases[] = {
      {"another-key", updater.public_key, "the update was signed with another key"},
      {"flipped-byte", updater.public_key, "the signature does not match the update"},
      {"good", "", "the update public key is missing or not Base64"},
  };
  for (const auto& c : cases) {
    publish(R"({"version":"0.38.0","signing":")" + c.signing + R"("})");
    ASSERT_TRUE(update_check(app, updater));
    // The key is changed on a copy, so the other cases and the checks keep the original updater.
    Updater with_key = updater;
    with_key.public_key = c.public_key;
    auto installed = update_install(app, with_key);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "Не удалось установить обновление: " + c.error);
    // The caller and the state must carry the same text, because the page may show either one.
    EXPECT_EQ(state().error, installed.error().message);
    EXPECT_FALSE(state().installing);
    ASSERT_TRUE(state().available) << "the offer stays";
  }
  EXPECT_TRUE(started_argv.empty());
  // The signature is judged before the folder is asked for, so not even a partial file may appear.
  EXPECT_TRUE(installers().empty());
  EXPECT_EQ(quits, 0);
}

// Without a Content-Length the total stays 0; a body that goes on past the limit stops there,
// and a Content-Length above it is refused before any byte is read.
TEST_F(Updates, TheSizeLimitHoldsWithAndWithoutALength) {
  const std::string big(6000, 'x');
  publish(R"({"version":"0.38.0","length":false,"package":")" + big + R"("})");
  ASSERT_TRUE(update_check(app, updater));
  // Lowered after the check, as the limit applies only to the download: 6000 bytes against 5000.
  updater.most_bytes = 5000;
  auto installed = update_install(app, updater);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "Не удалось установить обновление: the update is larger than 5000 bytes");
  EXPECT_EQ(state().total, 0u);
  // Only a bound can be tested, since the size of the pieces is up to the transport; the piece
  // that would cross the limit is not counted.
  EXPECT_LE(state().done, 5000u);

  publish(R"({"version":"0.38.0","length":true,"package":")" + big + R"("})");
  // No new check is made: the stored address now serves the second package. Its length of 6000 is
  // refused by `head`, so `done` keeps the 0 set at the start, and the outdated signature is never
  // reached.
  installed = update_install(app, updater);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "Не удалось установить обновление: the update is larger than 5000 bytes (6000)");
  EXPECT_EQ(state().done, 0u);
  EXPECT_TRUE(installers().empty());

  updater.most_bytes = kMostUpdateBytes;
  publish(R"({"version":"0.38.0","length":false})");
  ASSERT_TRUE(update_check(app, updater));  // the offer carries the new signature
  auto whole = update_install(app, updater);
  ASSERT_TRUE(whole) << whole.error().message;
  // The total remains 0 even after a complete download, because no length was announced.
  EXPECT_EQ(state().total, 0u);
  EXPECT_GT(state().done, 0u);
}

TEST_F(Updates, FailedChecksKeepTheOfferAndInstallsNeedOne) {
  auto none = update_install(app, updater);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Новой версии нет");
  // An install without an offer returns before it touches the state, so it leaves no error behind.
  EXPECT_FALSE(state().error);

  publish(R"({"version":"0.38.0"})");
  ASSERT_TRUE(update_check(app, updater));
  // A copy that points at a local port where no server is expected, so the request itself fails
  // while the published release remains.
  Updater offline = updater;
  offline.endpoint = "http://127.0.0.1:1/app/desktop/update/{{target}}/{{arch}}/{{current_version}}";
  auto failed = update_check(app, offline);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(state().error);
  // Compares only the beginning, since the rest is the transport's own wording. `rfind` with
  // position 0 matches at the start or not at all.
  EXPECT_EQ(state().error->rfind("Не удалось проверить обновления: ", 0), 0u);
  EXPECT_EQ(state().available->version, "0.38.0");

  // A second install while one runs asks nothing.
  {
    std::lock_guard lock(app.state.update_mutex);
    // Set by hand to stand for a running download; the call below must then succeed without
    // starting an installer.
    app.state.update.installing = true;
  }
  EXPECT_TRUE(update_install(app, updater));
  EXPECT_TRUE(started_argv.empty());

  // Withdrawn: the next check finds nothing and the offer goes.
  httplib::Client(service->control_base()).Delete("/update");
  // A successful check that finds nothing clears both the offer and the error left by the offline
  // one.
  ASSERT_TRUE(update_check(app, updater));
  EXPECT_FALSE(state().available);
  EXPECT_FALSE(state().error);
}

}  // namespace
}  // namespace vt::shell
