/*
 * Runs the follow-up against the in-process service and the local cloud-files layer. A test puts a
 * plain file where the user is supposed to have taken it, reads its fingerprint from the disk as
 * the upload would have had it, calls follow, and then compares the service, the placeholder, the
 * index and the log. The uploaded copy itself is put on the service by SetUp and described by
 * copy_.
 */
#include "desktop/sync/mirror/rename_during_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine_parts/relay_cloud_files_testing.h"
#include "desktop/sync/mirror/mirror_testing.h"
#include "desktop/sync/paths/path_sets.h"

namespace vt::sync {
namespace {

using testing::json;
namespace fs = std::filesystem;

// An upload of demo-site/news/up.txt succeeded; meanwhile the user did something with the file.
class UploadFollowUp : public testing::LocalChangesTest {
 protected:
  // Only the service gets up.txt. Its path on the disk stays empty, as after a rename, unless a
  // test writes a file there. The recent list is not part of the fixture, so it is emptied to keep
  // entries of other tests out.
  void SetUp() override {
    LocalChangesTest::SetUp();
    folders("demo-site/news");
    const json file = put_file("demo-site", "news", "up.txt", content_);
    copy_ = {{"demo-site", "news", "up.txt"}, file.value("etag", ""), file.value("id", std::int64_t{0})};
    clear_recent();
  }
  // A plain file of the user's with the upload's content and times.
  fs::path user_file(const std::string& rel) {
    const fs::path path = at(rel);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content_;
    // A fixed write time, 30 years of 365 days after the file clock's epoch, makes files from
    // separate calls look alike, which the look-alike test relies on.
    fs::last_write_time(path, fs::file_time_type{} + std::chrono::hours(24 * 365 * 30));
    return path;
  }
  // The file must exist, as the result is read in any case. The times go from the layer's format
  // to Unix nanoseconds, and same_look turns them back for its comparison.
  UploadFingerprint fingerprint_of(const fs::path& path) {
    auto found = layer_->get_file_attributes(path);
    EXPECT_TRUE(found);
    return {static_cast<std::uint64_t>(found->file_size), platform::unix_ns_from_filetime(found->last_write_time),
            platform::unix_ns_from_filetime(found->creation_time)};
  }
  // The upload path is the same in each test. Settling waits for the short threads, so the checks
  // that follow see the final state.
  void follow(const UploadFingerprint& fingerprint) {
    follow_rename_during_upload(sync_folder_, at("demo-site/news/up.txt"), copy_, fingerprint);
    settle();
  }

  const std::string content_ = "uploaded bytes";
  UploadedCopy copy_;
};

// One case stays in its folder, the other changes domain and folder and gains a subfolder, which
// becomes part of the stored name. The unchanged id shows that the copy was moved and not uploaded
// anew.
TEST_F(UploadFollowUp, TheCopyFollowsAFileRenamedOrMovedMeanwhile) {
  struct Case {
    std::string rel;
    devservice::Place place;
  };
  const Case cases[] = {
      {"demo-site/news/renamed.txt", {"demo-site", "news", "renamed.txt"}},
      {"demo-blog/posts/2024/moved.txt", {"demo-blog", "posts", "2024/moved.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    core::clear_log();
    const fs::path path = user_file(c.rel);
    follow(fingerprint_of(path));
    auto moved = live(c.place.domain, c.place.folder, c.place.stored_name);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, copy_.id);
    EXPECT_FALSE(live("demo-site", "news", "up.txt"));
    const Target place{c.place.domain, c.place.folder, c.place.stored_name};
    auto identity = read_placeholder_identity(*layer_, path);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identity, identity_blob(place, copy_.id));
    EXPECT_TRUE(identity->in_sync);
    EXPECT_EQ(file_index_get(copy_.id), (FileEntry{path, place.d, place.f, place.s, std::nullopt, moved->etag,
                                                   static_cast<std::int64_t>(content_.size())}));
    EXPECT_TRUE(take_own_server_change(path));
    ASSERT_FALSE(recent_uploads().empty());
    EXPECT_EQ(recent_uploads().front().name, c.rel);
    EXPECT_EQ(log_texts("ok"), std::vector<std::string>{"Переименован на CDN: demo-site/news/up.txt → " + c.rel});
    // The next case starts from the service's new place.
    copy_.place = place;
    // Moves the file back in the service's own store, without a request. The local file of the
    // first case can stay: it is a placeholder by now, so the next search does not count it as a
    // second match.
    ASSERT_TRUE(service().files().move("demo", copy_.id, {"demo-site", "news", "up.txt"}));
    copy_.place = {"demo-site", "news", "up.txt"};
  }
}

// The search lists directories, so the first attribute read of the path through the relay is the
// one for the size after the move. The write there grows the file from 14 to 33 bytes, and the
// look no longer fits the fingerprint when the mark is due.
TEST_F(UploadFollowUp, AFileWrittenDuringTheFollowUpMoveStaysAnEdit) {
  const fs::path path = user_file("demo-site/news/renamed.txt");
  const UploadFingerprint fingerprint = fingerprint_of(path);
  // The program writes again once the service has moved the copy, before the file is marked.
  testing_relay::RelayCloudFiles relay(*layer_);
  bool written = false;
  relay.before_attributes = [&](const fs::path& asked) {
    // The exchange lets the write happen once; later reads of the same path pass through.
    if (asked != path || std::exchange(written, true)) return;
    std::ofstream(path, std::ios::app) << ", and written again";
  };
  EngineParts parts = engine_parts();
  parts.cloud_files = &relay;
  set_engine_parts(parts);
  follow(fingerprint);
  // The relay ends with this test body, while the engine parts are still in use during TearDown,
  // so the real layer goes back first.
  parts.cloud_files = layer_.get();
  set_engine_parts(parts);

  ASSERT_TRUE(written);
  auto moved = live("demo-site", "news", "renamed.txt");
  ASSERT_TRUE(moved);
  // The move sends no bytes: the service still holds the first content, and the longer one is left
  // as an edit based on the version after the move.
  EXPECT_EQ(moved->digest, devservice::sha256_hex(content_));
  auto identity = read_placeholder_identity(*layer_, path);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->identity, identity_blob({"demo-site", "news", "renamed.txt"}, copy_.id));
  EXPECT_FALSE(identity->in_sync);
  EXPECT_EQ(layer_->get_sync_state(path)->base_etag, moved->etag);
}

// The place asked for equals the copy's place, so the move is skipped while the conversion and the
// log line still happen. The line then names the same path twice.
TEST_F(UploadFollowUp, AFileInTheSamePlaceBecomesItsPlaceholderWithoutARequest) {
  // The file came back to its name before the engine looked again.
  const fs::path path = user_file("demo-site/news/up.txt");
  follow(fingerprint_of(path));
  EXPECT_TRUE(requests("POST", "/file/move").empty());
  EXPECT_TRUE(read_placeholder_identity(*layer_, path));
  EXPECT_EQ(log_texts("ok"), std::vector<std::string>{"Переименован на CDN: demo-site/news/up.txt → demo-site/news/up.txt"});
}

TEST_F(UploadFollowUp, TheCopyGoesToTheTrashWhenTheFileIsGoneOrWhereTheServiceWillNotTakeIt) {
  struct Case {
    std::string rel;  // where the file went; empty: deleted
    std::string line;
  };
  // The second case has no folder between domain and name; the third differs from the accepted
  // place only in its capital letter.
  const Case cases[] = {
      {"", "Файл удалён во время загрузки, копия на CDN убрана в корзину: demo-site/news/up.txt"},
      {"demo-site/up.txt",
       "Файл перенесён во время загрузки туда, где CDN его не примет, копия на CDN убрана в корзину: demo-site/news/up.txt"},
      {"demo-site/News/up.txt",
       "Файл перенесён во время загрузки туда, где CDN его не примет, копия на CDN убрана в корзину: demo-site/news/up.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    core::clear_log();
    // For the deleted file no plain file exists in the sync folder, so the search finds nothing
    // whatever the times are.
    UploadFingerprint fingerprint{content_.size(), 1, 1};
    if (!c.rel.empty()) fingerprint = fingerprint_of(user_file(c.rel));
    follow(fingerprint);
    EXPECT_FALSE(live("demo-site", "news", "up.txt"));
    EXPECT_EQ(log_texts("ok"), std::vector<std::string>{c.line});
    // The file was never converted, so it would match again in the next case and make two
    // candidates. Restoring brings the copy back under the same id.
    if (!c.rel.empty()) fs::remove(at(c.rel));
    ASSERT_TRUE(service().files().restore("demo", copy_.id));
  }
  EXPECT_TRUE(requests("POST", "/file/move").empty());
}

// The first half checks the search alone: a hidden file, a file inside a hidden folder and a
// placeholder are left out, and one match remains.
TEST_F(UploadFollowUp, LookAlikesLeaveTheCopyAndHiddenFilesAndPlaceholdersAreNoLookAlikes) {
  const fs::path one = user_file("demo-site/news/one.txt");
  const UploadFingerprint fingerprint = fingerprint_of(one);
  user_file("demo-site/news/.hidden-copy.txt");
  user_file("demo-site/.cache/two.txt");
  placeholder(at("demo-site/news"), "placeholder.txt", static_cast<std::int64_t>(content_.size()), "");
  EXPECT_EQ(upload_candidates(*layer_, sync_folder_, fingerprint), std::vector<fs::path>{one});

  // A second plain file in another domain is enough to make the match ambiguous, since the whole
  // sync folder is searched.
  user_file("demo-blog/other/two.txt");
  follow(fingerprint);
  EXPECT_EQ(log_texts("warn"),
            std::vector<std::string>{"demo-site/news/up.txt: файл переименован во время загрузки, и найдено несколько "
                                     "похожих файлов, на CDN он остался под прежним именем"});
  EXPECT_TRUE(live("demo-site", "news", "up.txt"));
  EXPECT_TRUE(requests("POST", "/trash").empty());
  EXPECT_FALSE(read_placeholder_identity(*layer_, one));
}

// The name is taken on the service, so the move is answered with 409. The copy goes to the trash,
// the other file stays live, and the user's file is not converted.
TEST_F(UploadFollowUp, ARefusedMoveSendsTheCopyToTheTrash) {
  put_file("demo-site", "news", "taken.txt", "someone else's");
  // The user's file now stands where the service already has another file.
  const fs::path taken = user_file("demo-site/news/taken.txt");
  follow(fingerprint_of(taken));
  ASSERT_EQ(log_texts("error").size(), 1u);
  EXPECT_TRUE(log_texts("error").front().starts_with("Не удалось переименовать demo-site/news/up.txt: сервер ответил кодом 409"))
      << log_texts("error").front();
  EXPECT_EQ(log_texts("ok"),
            std::vector<std::string>{"Файл переименован во время загрузки, копия на CDN убрана в корзину: demo-site/news/up.txt"});
  EXPECT_FALSE(live("demo-site", "news", "up.txt"));
  EXPECT_TRUE(live("demo-site", "news", "taken.txt"));
  EXPECT_FALSE(read_placeholder_identity(*layer_, taken));  // still the user's plain file
}

}  // namespace
}  // namespace vt::sync
