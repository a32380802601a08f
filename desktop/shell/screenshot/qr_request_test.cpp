/*
 * Checks the QR slot from both ends: requests put straight into PENDING_QR to test the taking, and
 * request_qr itself with and without a synced file behind the path.
 */
#include "desktop/shell/screenshot/qr_request.h"

#include "desktop/shell/screenshot/screenshot_testing.h"
#include "desktop/sync/paths/paths.h"

namespace vt::shell {
namespace {

using testing::QuickUploadTest;

class QrRequest : public QuickUploadTest {};

TEST_F(QrRequest, OnlyTheNewestRequestWaitsAndIsTakenOnce) {
  {
    std::lock_guard lock(PENDING_QR.mutex);
    PENDING_QR.request = PendingQr{"https://cdn/a.png", "a.png"};
  }
  {
    std::lock_guard lock(PENDING_QR.mutex);
    PENDING_QR.request = PendingQr{"https://cdn/b.png", "b.png"};
  }
  // Comparing dumps of ordered JSON also fixes the order of the keys, url before name.
  nlohmann::ordered_json expected;
  expected["url"] = "https://cdn/b.png";
  expected["name"] = "b.png";
  EXPECT_EQ(take_qr().dump(), expected.dump());
  EXPECT_TRUE(take_qr().is_null());
}

TEST_F(QrRequest, AFileWithoutALinkIsANoticeAndNothingWaits) {
  // The fixture cleared the file index, so nothing ties this path to a public address and the link
  // lookup fails.
  request_qr(app, nullptr, temp.path() / "not synced.txt");
  ASSERT_EQ(notifications.shown().size(), 1u);
  EXPECT_EQ(notifications.shown()[0].title, "Ссылку скопировать не удалось");
  EXPECT_FALSE(notifications.shown()[0].body.empty());
  EXPECT_TRUE(take_qr().is_null());
  EXPECT_TRUE(emitted("show-qr").empty());
}

TEST_F(QrRequest, ASyncedFileWaitsForThePageAndTheMainWindowComesForward) {
  const std::filesystem::path logo = temp.path() / "sync" / "example.com" / "img" / "logo.png";
  sync::set_sync_root(temp.path() / "sync");
  // The link needs both the sync root and this entry; domain, folder and name are the parts the
  // address is expected to end with.
  sync::file_index_put(1, sync::FileEntry{logo, "example.com", "img", "logo.png", {}, {}, 3});
  int shown = 0;
  app.show_main = [&] { ++shown; };
  request_qr(app, nullptr, logo);
  // The root is shared by the process, so it is reset before the first ASSERT, which could leave
  // the test early and pass the root on to others.
  sync::set_sync_root(std::nullopt);
  auto taken = take_qr();
  ASSERT_FALSE(taken.is_null());
  EXPECT_EQ(taken["name"], "logo.png");
  const std::string url = taken["url"];
  // Only the end is compared, which leaves the host in front of it open.
  EXPECT_TRUE(url.ends_with("/example.com/img/logo.png")) << url;
  EXPECT_EQ(shown, 1);
  auto shows = emitted("show-qr");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(shows[0].window, "main");
}

}  // namespace
}  // namespace vt::shell
