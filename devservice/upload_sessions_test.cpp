// The session store's joined parts: whatever order parts arrive in, whatever is sent again,
// dropped half-way or interrupted by a restart, the completion keeps exactly the bytes of the
// last kept part of each number, under their true digest, and never changes a stored content.
#include "devservice/upload_sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "base/testing/temp_folder.h"

namespace vt::devservice {
namespace {

// Hashes the expected bytes in one go, apart from the running hash a session carries, so the two
// can be compared as independent results.
std::string digest_of(const std::string& bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex();
}

// Both stores live side by side in one temporary folder. The folder is declared first and so
// destroyed last, after the stores that keep their files in it.
class SessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    auto content = ContentStore::open(folder_.path() / "content");
    ASSERT_TRUE(content) << content.error().message;
    content_ = std::move(*content);
    reopen();
  }
  // Plays a restart of the service: whatever the sessions held only in memory is gone and has to
  // be recovered from the same folder. The content store stays open throughout. No part writer may
  // be alive here, since a writer refers back to the object that made it.
  void reopen() {
    // The old object goes before the new one opens, so two of them never work on the same folder
    // at once.
    sessions_.reset();
    auto opened = UploadSessions::open(folder_.path() / "sessions", system_clock());
    ASSERT_TRUE(opened) << opened.error().message;
    sessions_ = std::move(*opened);
  }
  // Uses EXPECT, because a fatal assertion cannot stand in a function that returns a value; a
  // failed creation yields an empty id.
  std::string start() {
    UploadSession session;
    session.account = "a";
    session.place = {"site", "files", "f.bin"};
    session.name = "f.bin";
    auto created = sessions_->create(session);
    EXPECT_TRUE(created);
    return created ? created->id : "";
  }
  void send(const std::string& id, uint32_t part_no, const std::string& bytes) {
    auto writer = sessions_->begin_part(id, part_no);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->write(bytes.data(), bytes.size()));
    ASSERT_TRUE((*writer)->commit());
  }
  // A part whose body breaks off: some bytes written, never committed.
  void drop(const std::string& id, uint32_t part_no, const std::string& bytes) {
    // The writer is destroyed at the end of this function without a commit, which is the very
    // event the drop stands for.
    auto writer = sessions_->begin_part(id, part_no);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->write(bytes.data(), bytes.size()));
  }
  std::string stored(const std::string& digest) {
    // A content that cannot be opened gives a marker text, so it is not mistaken for an empty
    // content.
    auto fd = content_->open_blob(digest);
    if (!fd) return "<missing>";
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd->get(), buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
  }
  // Joins the session and checks the content kept against `expected`.
  void expect_joined(const std::string& id, const std::string& expected, const std::string& label) {
    auto blob = sessions_->join(id, *content_);
    ASSERT_TRUE(blob) << label << ": " << blob.error().message;
    EXPECT_EQ(stored(blob->digest), expected) << label;
    // Reading back by the reported digest is not enough: content filed under a wrong digest would
    // still return the right bytes. Hashing the expected text separately catches that.
    EXPECT_EQ(blob->digest, digest_of(expected)) << label;
    EXPECT_EQ(blob->size, static_cast<int64_t>(expected.size())) << label;
  }

  vt::testing::TempFolder folder_{"vt-upload-sessions"};
  std::unique_ptr<ContentStore> content_;
  std::unique_ptr<UploadSessions> sessions_;
};

// Each case gets a session of its own, while the content store is shared by all of them. Several
// cases end in the same bytes, so later joins meet a content that is already kept.
TEST_F(SessionStore, EveryArrivalOrderJoinsTheLastKeptPartOfEachNumber) {
  enum class Step { Send, Drop, Restart };
  struct Action {
    Step step;
    uint32_t part_no = 0;
    std::string bytes;
  };
  struct Case {
    const char* label;
    std::vector<Action> actions;
    std::string expected;
  };
  // The part number and bytes stay at their defaults, as the restart branch reads neither.
  const Action restart{Step::Restart};
  // Capitals mark bytes that must not survive, and some replacements differ in length to expose an
  // overwrite in place. In "middle sent again" part 2 grows from 4 to 12 bytes, so part 3 has to
  // move; in "first sent again after all" part 1 shrinks from 4 to 2.
  const Case cases[] = {
      {"in order", {{Step::Send, 1, "one-"}, {Step::Send, 2, "two-"}, {Step::Send, 3, "three"}}, "one-two-three"},
      {"backwards", {{Step::Send, 3, "three"}, {Step::Send, 2, "two-"}, {Step::Send, 1, "one-"}}, "one-two-three"},
      {"last sent again",
       {{Step::Send, 1, "one-"}, {Step::Send, 2, "TWO-"}, {Step::Send, 2, "two-"}, {Step::Send, 3, "three"}},
       "one-two-three"},
      {"middle sent again",
       {{Step::Send, 1, "one-"}, {Step::Send, 2, "TWO-"}, {Step::Send, 3, "three"}, {Step::Send, 2, "two, longer-"}},
       "one-two, longer-three"},
      {"first sent again after all",
       {{Step::Send, 1, "ONE-"}, {Step::Send, 2, "two-"}, {Step::Send, 3, "three"}, {Step::Send, 1, "1-"}},
       "1-two-three"},
      {"dropped, then sent",
       {{Step::Send, 1, "one-"}, {Step::Drop, 2, "garbage that must go"}, {Step::Send, 2, "two-"},
        {Step::Send, 3, "three"}},
       "one-two-three"},
      {"a dropped resend keeps the part held",
       {{Step::Send, 1, "one-"}, {Step::Send, 2, "two-"}, {Step::Drop, 2, "half"}, {Step::Drop, 3, "thr"},
        {Step::Send, 3, "three"}},
       "one-two-three"},
      {"restart between parts",
       {{Step::Send, 1, "one-"}, {Step::Send, 2, "two-"}, restart, {Step::Send, 3, "three"}},
       "one-two-three"},
      {"restart, then the last sent again",
       {{Step::Send, 1, "one-"}, {Step::Send, 2, "TWO-"}, restart, {Step::Send, 2, "two-"}, {Step::Send, 3, "three"}},
       "one-two-three"},
      {"restart with a part still arriving",
       {{Step::Send, 1, "one-"}, {Step::Drop, 2, "cut by the stop"}, restart, {Step::Send, 2, "two-"},
        {Step::Send, 3, "three"}},
       "one-two-three"},
  };
  for (const auto& c : cases) {
    const std::string id = start();
    for (const auto& action : c.actions) {
      switch (action.step) {
        case Step::Send: send(id, action.part_no, action.bytes); break;
        case Step::Drop: drop(id, action.part_no, action.bytes); break;
        case Step::Restart: reopen(); break;
      }
    }
    // A part sent twice counts once and a dropped one not at all: the dropped resend case takes
    // five actions and still holds three parts.
    EXPECT_EQ(sessions_->parts(id).size(), 3u) << c.label;
    expect_joined(id, c.expected, c.label);
  }
}

TEST_F(SessionStore, PartsArrivingAtOnceAreJoinedInTheirOrder) {
  const std::string id = start();
  auto first = sessions_->begin_part(id, 1);
  auto second = sessions_->begin_part(id, 2);  // while the first is still arriving
  auto first_again = sessions_->begin_part(id, 1);
  ASSERT_TRUE(first && second && first_again);
  // Writes are interleaved on one thread, so three unfinished parts coexist: twelve "a", six "b"
  // and six "A".
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE((*first)->write("aaaa", 4));
    ASSERT_TRUE((*second)->write("bb", 2));
    ASSERT_TRUE((*first_again)->write("AA", 2));
  }
  // Committed in another order than begun: the commit that comes last holds for its number.
  ASSERT_TRUE((*second)->commit());
  ASSERT_TRUE((*first_again)->commit());
  // Part 1 was committed as six "A" just before; this commit replaces it, giving twelve "a" and
  // then six "b", although this writer was begun first.
  ASSERT_TRUE((*first)->commit());
  expect_joined(id, "aaaaaaaaaaaabbbbbb", "first committed last");

  const std::string next = start();
  // The counterpart: commits now follow the order of beginning, so together the halves show that
  // the commit decides.
  auto a = sessions_->begin_part(next, 1);
  auto b = sessions_->begin_part(next, 1);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->write("old", 3));
  ASSERT_TRUE((*b)->write("new", 3));
  ASSERT_TRUE((*a)->commit());
  ASSERT_TRUE((*b)->commit());
  expect_joined(next, "new", "second committed last");
}

TEST_F(SessionStore, AJoinedFileThatSharesItsBytesWithAStoredContentIsCopiedBeforeItChanges) {
  const std::string id = start();
  send(id, 1, "first part, ");
  auto blob = sessions_->join(id, *content_);
  ASSERT_TRUE(blob) << blob.error().message;
  // Another record takes the same content, then the completion is refused and lets go of it:
  // the session lives on and takes more parts.
  content_->retain(blob->digest);
  // The references go from one, held by the join, to two and back to one, so the content must
  // still be there afterwards.
  content_->release(blob->digest);
  send(id, 2, "second part");
  // The replacement has the same 12 bytes in length as the stored content, so writing it in place
  // would alter that content without changing its size.
  send(id, 1, "FIRST PART, ");
  expect_joined(id, "FIRST PART, second part", "after more parts");
  EXPECT_EQ(stored(blob->digest), "first part, ");
}

}  // namespace
}  // namespace vt::devservice
