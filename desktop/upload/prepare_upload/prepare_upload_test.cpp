/*
 * Runs prepare_upload_bytes() and file_extension() against real files in a temporary folder, with
 * pictures encoded on the spot. The fixture's context sends copies to a private folder inside the
 * sandbox and counts how often that folder is asked for. Expected contents come from calling the
 * cleaners directly, and expected names from hashing that result again, so a test compares the
 * path and bytes of a copy with values computed apart from the preparation. The two tests at the
 * end use the process-wide STRIP_META_ON instead of the context's own choice, and both finish with
 * it set to true.
 */
#include "desktop/upload/prepare_upload/prepare_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/testing/temp_folder.h"
#include "desktop/core/settings/settings.h"
#include "desktop/upload/image_cleaners/clean_jpeg.h"
#include "desktop/upload/image_cleaners/clean_png.h"
#include "desktop/upload/image_cleaners/image_fixtures_testing.h"
#include "desktop/upload/prepare_upload/clean_copies.h"
#include "desktop/upload/prepare_upload/clean_temp.h"
#include "desktop/upload/prepare_upload/strip_meta.h"
#include "platform/known_folders_fake.h"

namespace vt::upload {
namespace {

using testing::Bytes;

// A file that cannot be opened reads as empty instead of throwing, so a copy that has disappeared
// shows up as a mismatch with the expected bytes.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  // Binary mode keeps picture bytes exact, and trunc drops whatever an earlier file of this name
  // held. The parent folder must exist, because a stream creates none.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Computes the name of a copy a second time, apart from copy_name(), so that a change of the
// naming scheme fails here. Bytes 0 to 11 of the digest give 24 digits; a first byte of 0x0A gives
// "0a", with its leading zero.
std::string digest_name(const Bytes& bytes, const std::string& extension) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string name;
  // Two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    name += hex;
  }
  return name + "." + extension;
}

// Uses lstat, so a symbolic link reports its own inode and not its target's. A missing path gives
// 0.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Carries one text entry, so the PNG cleaner has something to remove and a copy is due.
Bytes png_with_text() {
  testing::PngFixture fixture;
  fixture.pixels = testing::test_picture(16, 12, 3);
  fixture.texts = {{testing::PngText::Plain, "Comment", "FixtureComment"}};
  return testing::encode_png(fixture);
}

// The 0xE1 segment is APP1, where JPEG files keep Exif data; it is what the cleaner has to take
// out here.
Bytes jpeg_with_exif() {
  return testing::encode_jpeg({testing::test_picture(16, 16, 3), true, false, 0,
                               {{0xE1, testing::exif_app1_payload({.orientation = 6})}}});
}

// Gives each test a fresh sandbox with the user's files at its top and the copies in "clean" below
// it. Tests change the context to switch cleaning off or to swap the folder.
class PrepareUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty sandbox path, "clean" would be a relative path and the copies would land in
    // the working directory.
    ASSERT_FALSE(sandbox.path().empty());
    folder = sandbox.path() / "clean";
    // mkdir fails on a path that exists, so success also shows that the folder is new and empty,
    // which the later is_empty checks rely on.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    context.strip_meta = true;
    context.clean_folder = [this]() -> Result<std::filesystem::path> {
      // Lets a test prove that preparation stopped before it wanted a folder, and not merely that
      // it left none of its files there.
      ++folder_requests;
      return folder;
    };
  }

  // Writes beside the copies' folder, never into it, so that whatever is_empty(folder) finds is a
  // copy.
  std::filesystem::path user_file(const std::string& name, const Bytes& bytes) {
    auto path = sandbox.path() / name;
    write_file(path, bytes);
    return path;
  }

  vt::testing::TempFolder sandbox{"vt-prepare"};
  std::filesystem::path folder;
  PrepareContext context;
  int folder_requests = 0;
};

TEST(FileExtension, DecidesByTheTextAfterTheLastDot) {
  // In "..png" the last dot is at index 1, so "png" counts as an extension, while in ".png" it is
  // at index 0 and there is none. "trailing." gives an empty extension, which is a value and not
  // nullopt. Dots in parent folders do not count, because only the last path component is
  // searched.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"photo.jpg", "jpg"}, {"PHOTO.JPG", "jpg"}, {"a.b.PnG", "png"}, {"archive.tar.gz", "gz"},
      {"noextension", std::nullopt}, {".png", std::nullopt}, {"..", std::nullopt}, {"..png", "png"},
      {"trailing.", ""}, {"/dir.with.dots/plain", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(file_extension(name), expected) << name;
}

// Which files are cleaned at all: only the five picture extensions, only with the setting on,
// and the content must match the extension.
TEST_F(PrepareUpload, OnlyPicturesWithMetadataGetACopy) {
  const Bytes png = png_with_text();
  const Bytes jpeg = jpeg_with_exif();
  struct Case {
    const char* name;
    Bytes content;
    bool strip;
    bool copied;
  };
  // The gif and heic rows stop because no cleaner is chosen, and "photo" and ".png" because they
  // have no extension. The mislabelled rows do reach a cleaner, but one for another format than
  // the content, and still end with the user's file.
  const Case cases[] = {
      {"shot.png", png, true, true},
      {"shot.png", png, false, false},
      {"photo.jpeg", jpeg, true, true},
      {"photo.jfif", jpeg, true, true},
      {"photo.JPG", jpeg, true, true},
      {"photo.gif", jpeg, true, false},
      {"photo.heic", jpeg, true, false},
      {"photo", jpeg, true, false},
      {".png", png, true, false},
      {"mislabelled.png", jpeg, true, false},
      {"mislabelled.webp", png, true, false},
  };
  for (const auto& c : cases) {
    const auto path = user_file(c.name, c.content);
    context.strip_meta = c.strip;
    PreparedUpload prepared = prepare_upload_bytes(path, context);
    EXPECT_EQ(prepared.is_temp(), c.copied) << c.name << " strip " << c.strip;
    EXPECT_EQ(prepared.service_copy_differs(), c.copied) << c.name;
    if (!c.copied) {
      EXPECT_EQ(prepared.path(), path) << c.name;
    }
    // Runs while the record is still alive; a copy is a separate file, so removing the user's file
    // does not disturb it.
    std::filesystem::remove(path);
  }
}

TEST_F(PrepareUpload, CopyHoldsTheCleanedBytesUnderTheirDigestName) {
  const Bytes jpeg = jpeg_with_exif();
  const auto path = user_file("Holiday.JPG", jpeg);
  auto expected = strip_jpeg_metadata(jpeg);
  ASSERT_TRUE(expected);
  {
    PreparedUpload prepared = prepare_upload_bytes(path, context);
    ASSERT_TRUE(prepared.is_temp());
    // The digest is taken over the cleaned bytes, not the user's, and the extension is the
    // lower-cased one: "Holiday.JPG" gives a copy ending in ".jpg".
    EXPECT_EQ(prepared.path(), folder / digest_name(*expected, "jpg"));
    EXPECT_EQ(read_file(prepared.path()), *expected);
    struct stat info {};
    ASSERT_EQ(::stat(prepared.path().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions, which must be read
    // and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(path), jpeg) << "the user's file is never touched";
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "dropping the record removes the copy";
}

TEST_F(PrepareUpload, NothingToRemoveOrUnreadableGivesTheUsersFile) {
  // No texts are set, so cleaning finds nothing to take out and no copy is due.
  testing::PngFixture plain;
  plain.pixels = testing::test_picture(8, 8, 3);
  const auto clean_png = user_file("clean.png", testing::encode_png(plain));
  Bytes cut = png_with_text();
  // An IEND chunk takes 12 bytes (length, type and CRC, 4 each, with no data); the 13th byte comes
  // off the chunk before it.
  cut.resize(cut.size() - 13);  // without IEND, and the image data chunk claims more than remains
  const auto truncated = user_file("cut.png", cut);
  const auto fifo = sandbox.path() / "pipe.png";
  // Nothing ever opens this pipe for writing, so an open without O_NONBLOCK would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto missing = sandbox.path() / "missing.png";
  const auto a_folder = sandbox.path() / "folder.png";
  std::filesystem::create_directory(a_folder);

  // The paths fail at different steps: the missing one at open, the pipe and the folder at the
  // regular-file check, and the two pictures only after the cleaner has run.
  for (const auto& path : std::vector<std::filesystem::path>{clean_png, truncated, fifo, missing, a_folder}) {
    PreparedUpload prepared = prepare_upload_bytes(path, context);
    EXPECT_FALSE(prepared.is_temp()) << path;
    EXPECT_EQ(prepared.path(), path);
  }
  EXPECT_EQ(folder_requests, 0) << "no folder is made for files that need no copy";
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(PrepareUpload, RefusedFolderGivesTheUsersFile) {
  const auto path = user_file("shot.png", png_with_text());
  // The failure comes after a successful cleaning, so this shows that finished work is dropped in
  // favour of the user's file.
  context.clean_folder = []() -> Result<std::filesystem::path> { return fail("refused", FailureKind::Io); };
  PreparedUpload refused = prepare_upload_bytes(path, context);
  EXPECT_FALSE(refused.is_temp());
  EXPECT_EQ(refused.path(), path);

  // A folder that became a link after it was checked is refused at the write.
  const auto elsewhere = sandbox.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const auto link = sandbox.path() / "link";
  std::filesystem::create_directory_symlink(elsewhere, link);
  // This callback hands over the link without looking at it, which leaves hold_clean_copy() as the
  // only place that can refuse it.
  context.clean_folder = [&]() -> Result<std::filesystem::path> { return link; };
  PreparedUpload through_link = prepare_upload_bytes(path, context);
  EXPECT_FALSE(through_link.is_temp());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// The file size limit: one of exactly 200 MiB is cleaned, one byte more is not even read.
TEST_F(PrepareUpload, SizeLimitIsInclusive) {
  const Bytes head = png_with_text();
  // The picture's own chunks, then a large private chunk that fills the file up to `size`.
  auto sized_png = [&](const std::string& name, std::uint64_t size) {
    const auto path = sandbox.path() / name;
    Bytes prefix(head.begin(), head.end() - 12);  // without IEND
    // Takes off the filler chunk's own 12 bytes of length, type and CRC, and the 12 of IEND. For a
    // head of 500 bytes the prefix is 488, so a size of 209715200 leaves 209714688 bytes of
    // filler; 488 + 8 + 209714688 + 4 + 12 gives the size again.
    const std::uint64_t filler = size - prefix.size() - 12 - 12;
    // PNG stores a chunk's length in big-endian order ahead of its type. The lower-case first
    // letter marks the chunk as ancillary, so a decoder may skip it.
    Bytes filler_header = {static_cast<std::uint8_t>(filler >> 24), static_cast<std::uint8_t>(filler >> 16),
                           static_cast<std::uint8_t>(filler >> 8), static_cast<std::uint8_t>(filler), 'z', 'z', 'Z', 'z'};
    prefix.insert(prefix.end(), filler_header.begin(), filler_header.end());
    write_file(path, prefix);
    // The filler's data and CRC stay a hole in a sparse file; IEND goes at the very end.
    const int fd = ::open(path.c_str(), O_WRONLY);
    const Bytes iend(head.end() - 12, head.end());
    // Writing past the end extends the file to exactly `size`; the gap reads as zeros.
    EXPECT_EQ(::pwrite(fd, iend.data(), iend.size(), static_cast<off_t>(size - 12)), 12);
    ::close(fd);
    // The test turns on a single byte, so the size is confirmed before it is used.
    EXPECT_EQ(std::filesystem::file_size(path), size);
    return path;
  };
  {
    // The enclosing block drops this copy of about 200 MiB before the next file is prepared.
    PreparedUpload at_limit = prepare_upload_bytes(sized_png("limit.png", kMaxCleanSize), context);
    EXPECT_TRUE(at_limit.is_temp());
    // The whole file went through the cleaner: only its text chunk is missing from the copy.
    EXPECT_EQ(std::filesystem::file_size(at_limit.path()), kMaxCleanSize - (head.size() - strip_png_metadata(head)->size()));
  }
  PreparedUpload above = prepare_upload_bytes(sized_png("above.png", kMaxCleanSize + 1), context);
  EXPECT_FALSE(above.is_temp());
}

// Two preparations of the same content share one copy: the first to be dropped leaves it for
// the other, and a preparation never rewrites a copy that another holds.
TEST_F(PrepareUpload, EqualCopiesAreCountedByTheirOwners) {
  const Bytes png = png_with_text();
  const auto first_path = user_file("a.png", png);
  const auto second_path = user_file("b.png", png);
  // Held by pointer so that the first owner can be dropped at a chosen moment while the second
  // lives on.
  auto first = std::make_unique<PreparedUpload>(prepare_upload_bytes(first_path, context));
  ASSERT_TRUE(first->is_temp());
  // A copy of the path, not a reference into the record, because it is used after the record is
  // gone.
  const auto copy = first->path();
  // A new file renamed over the copy would have equal contents but another inode, so comparing
  // bytes alone would miss it.
  const ino_t inode = inode_of(copy);
  PreparedUpload second = prepare_upload_bytes(second_path, context);
  ASSERT_TRUE(second.is_temp());
  EXPECT_EQ(second.path(), copy);
  EXPECT_EQ(inode_of(copy), inode) << "the held copy was replaced";
  EXPECT_EQ(clean_copy_owners(copy), 2);

  first.reset();
  ASSERT_TRUE(std::filesystem::exists(copy)) << "dropping one owner deleted the other's copy";
  EXPECT_EQ(read_file(copy), *strip_png_metadata(png));

  // Moving hands the ownership over without changing the number of owners: the source's is_temp_
  // becomes false, so its destructor releases nothing.
  PreparedUpload moved = std::move(second);
  EXPECT_FALSE(second.is_temp());  // NOLINT(bugprone-use-after-move): a moved-from record owns nothing
  EXPECT_TRUE(std::filesystem::exists(copy));
  // A .txt file has no cleaner, so the assigned record holds no copy. The assignment first
  // releases what `moved` held, and that was the last owner.
  moved = prepare_upload_bytes(user_file("c.txt", png), context);
  EXPECT_FALSE(std::filesystem::exists(copy)) << "the last owner's copy goes with it";
}

// Whatever lies at a copy's name from an earlier run, a planted link included, is replaced by
// a new file; the link's target is never written.
TEST_F(PrepareUpload, StaleOrPlantedFileAtTheNameIsReplacedNotFollowed) {
  const Bytes png = png_with_text();
  const auto name = digest_name(*strip_png_metadata(png), "png");
  const auto victim = sandbox.path() / "victim";
  write_file(victim, Bytes{'k', 'e', 'e', 'p'});
  // The link sits at the very name the preparation will compute, so a write that followed it would
  // overwrite the victim's "keep".
  std::filesystem::create_symlink(victim, folder / name);

  PreparedUpload prepared = prepare_upload_bytes(user_file("x.png", png), context);
  ASSERT_TRUE(prepared.is_temp());
  EXPECT_FALSE(std::filesystem::is_symlink(prepared.path()));
  EXPECT_EQ(read_file(prepared.path()), *strip_png_metadata(png));
  EXPECT_EQ(read_file(victim), (Bytes{'k', 'e', 'e', 'p'}));
}

// Many threads preparing and dropping the same picture: every holder always finds its copy
// whole, and the last one out removes it.
TEST_F(PrepareUpload, ConcurrentOwnersNeverLoseTheirCopy) {
  const Bytes png = png_with_text();
  const Bytes expected = *strip_png_metadata(png);
  const auto path = user_file("shared.png", png);
  // The threads only count faults; the assertion is made once, after they have all joined.
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  // 6 threads with 40 rounds each make 240 preparations, all wanting the same copy name, so
  // creating and removing the copy keep overlapping.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        PreparedUpload prepared = prepare_upload_bytes(path, context);
        // A copy deleted under its holder reads as empty and one still being written as short;
        // both differ from the expected bytes.
        if (!prepared.is_temp() || read_file(prepared.path()) != expected) ++faults;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(PrepareUpload, TheFlagAndTheUsersFolderAreTheDefaults) {
  const auto path = user_file("photo.jpg", jpeg_with_exif());
  const auto cache = sandbox.path() / "cache";
  // The XDG rules treat a relative path as invalid, so this value must be passed over and the copy
  // is expected under XDG_CACHE_HOME.
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", "relative", 1), 0);
  ASSERT_EQ(::setenv("XDG_CACHE_HOME", cache.c_str(), 1), 0);

  STRIP_META_ON = false;
  // The overload without a context reads the flag at each call, so a change takes effect with the
  // next preparation.
  EXPECT_FALSE(prepare_upload_bytes(path).is_temp());
  STRIP_META_ON = true;
  PreparedUpload prepared = prepare_upload_bytes(path);
  ASSERT_TRUE(prepared.is_temp());
  EXPECT_EQ(prepared.path().parent_path(), cache / "vtcdn-clean");
}

TEST_F(PrepareUpload, FlagFollowsTheSettingsFile) {
  platform::FakeKnownFolders folders(sandbox.path() / "config", sandbox.path() / "home");
  core::Settings settings;
  settings.server = "https://api.example.test";
  settings.sync_folder = (sandbox.path() / "sync").string();
  settings.strip_meta = false;
  ASSERT_TRUE(core::save_settings(folders, settings));
  // Set to the opposite of the saved value, so that a load which stored nothing would be noticed.
  STRIP_META_ON = true;
  ASSERT_TRUE(load_strip_meta(folders));
  EXPECT_FALSE(STRIP_META_ON.load());

  settings.strip_meta = true;
  ASSERT_TRUE(core::save_settings(folders, settings));
  ASSERT_TRUE(load_strip_meta(folders));
  EXPECT_TRUE(STRIP_META_ON.load());

  // An unreadable file leaves the flag as it was.
  write_file(sandbox.path() / "config" / "com.varnotek.cdn.desktop" / "settings.json", Bytes{'{'});
  // A lone "{" is not complete JSON, so loading fails and the flag must keep the true from the
  // load before.
  EXPECT_FALSE(load_strip_meta(folders));
  EXPECT_TRUE(STRIP_META_ON.load());
}

}  // namespace
}  // namespace vt::upload
