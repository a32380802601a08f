/*
 * Polls a scripted HTTP service through sync_pull_changes and checks the requests sent, the cursor
 * and what reaches the engine's steps. The fixture fills apply_changes and finish_pull with
 * recorders; a test scripts replies with answer or answer_page, calls pull, then compares what was
 * recorded. Replies are used up in the order they were scripted. The cursor moves page by page,
 * after a page's changes were applied, and finish_pull runs after the last page.
 */
#include "desktop/sync/engine/change_feed.h"

#include <gtest/gtest.h>

#include "desktop/service/api/api_client.h"
#include "desktop/service/api/api_test_service.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/tables/file_index.h"

namespace vt::sync {
namespace {

using devservice::Rule;

std::string change_json(std::int64_t id, const std::string& name) {
  return R"({"id":)" + std::to_string(id) + R"(,"domain":"site","folder":"img","name":")" + name +
         R"(","stored_name":")" + name + R"(","size":3})";
}

// With more left as nullopt the body has no has_more at all, which is a different reply from
// has_more false. Two changes A and B with next c1 give {"changes":[A,B],"next_cursor":"c1"} in
// that case.
std::string page_json(const std::vector<std::string>& changes, const std::string& next, std::optional<bool> more) {
  std::string list;
  for (const auto& change : changes) list += (list.empty() ? "" : ",") + change;
  std::string body = R"({"changes":[)" + list + R"(],"next_cursor":")" + next + "\"";
  if (more) body += std::string(R"(,"has_more":)") + (*more ? "true" : "false");
  return body + "}";
}

class ChangeFeed : public service::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    key_ = issue_key();
    file_index_clear();
    EngineParts parts;
    parts.apply_changes = [this](PullContext& pull, std::vector<Change>& changes) -> Status {
      full_listing_.push_back(pull.full_listing);
      // Each call replaces the copy of the one before, so after a poll occupied_ shows what the
      // latest apply saw.
      occupied_.clear();
      for (const auto& [path, id] : pull.occupied) occupied_[std::string_view(path)] = id;
      std::vector<std::int64_t> ids;
      for (const auto& change : changes) ids.push_back(change.id);
      applied_.push_back(ids);
      if (on_apply_) on_apply_();
      return ok();
    };
    parts.finish_pull = [this](PullContext& pull) -> Status {
      finished_.push_back(pull.received);
      return ok();
    };
    set_engine_parts(parts);
  }
  void TearDown() override {
    // The installed steps point at this fixture, so they are taken out before its fields go.
    set_engine_parts({});
    file_index_clear();
    client_.reset();  // its open connections would hold the service's stop up
    ServiceTest::TearDown();
  }

  void answer(int status, std::string body, int times = 1) {
    Rule rule;
    rule.method = "GET";
    rule.path = "/sync/changes";
    rule.status = status;
    rule.body = std::move(body);
    rule.times = times;
    script(rule);
  }
  void answer_page(const std::vector<std::string>& changes, const std::string& next, std::optional<bool> more) {
    answer(200, page_json(changes, next, more));
  }
  // The poll moves cursor_ itself, so a second pull in the same test goes on from where the first
  // one ended.
  Status pull(const service::HttpClient& client) {
    return sync_pull_changes(client, service().api_base(), key_, cursor_, "/S", &stop_);
  }
  Status pull() { return pull(*client_); }
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const auto& request : requests())
      if (request.path == "/sync/changes") out.push_back(request.query);
    return out;
  }

  std::string key_;
  std::unique_ptr<service::HttpClient> client_ = service::api_client();
  // No value means a first poll: the request then has no cursor parameter and the pull counts as a
  // full listing.
  std::optional<std::string> cursor_;
  StopSignal stop_;
  std::vector<bool> full_listing_;
  std::vector<std::vector<std::int64_t>> applied_;
  std::vector<std::uint64_t> finished_;
  std::map<std::filesystem::path, std::int64_t> occupied_;
  std::function<void()> on_apply_;
};

TEST_F(ChangeFeed, AFullListingReadsEveryPageAndEndsAtTheLastCursor) {
  file_index_put(7, FileEntry{"/S/site/img/old.png", "site", "img", "old.png", {}, {}, 1});
  answer_page({change_json(1, "a.png"), change_json(2, "b.png")}, "c1", true);
  answer_page({}, "c 2/+&", true);  // an empty page still moves the cursor
  answer_page({change_json(3, "c.png")}, "c3", std::nullopt);  // has_more left out: the last page

  ASSERT_TRUE(pull()) << "";
  // The last cursor shows form encoding: the space turns into +, while /, + and & become %2F, %2B
  // and %26, so the service can read back the same six characters.
  EXPECT_EQ(queries(), (std::vector<std::string>{"limit=500", "limit=500&cursor=c1", "limit=500&cursor=c+2%2F%2B%26"}));
  // Three pages give two applies, as the empty page skips the step. The total of 2 + 0 + 1 changes
  // reaches finish_pull as 3.
  EXPECT_EQ(applied_, (std::vector<std::vector<std::int64_t>>{{1, 2}, {3}}));
  EXPECT_EQ(full_listing_, (std::vector<bool>{true, true}));
  EXPECT_EQ(occupied_, (std::map<std::filesystem::path, std::int64_t>{{"/S/site/img/old.png", 7}}));
  EXPECT_EQ(finished_, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(cursor_, "c3");
  for (const auto& request : requests()) EXPECT_EQ(request.headers.at("x-api-key"), key_);
}

// A client polls every thirty seconds and nearly every poll brings nothing: such a poll must
// not copy the paths of an index of 100,000 files.
TEST_F(ChangeFeed, APollThatBringsNoChangeLeavesTheIndexUnread) {
  file_index_put(7, FileEntry{"/S/site/img/old.png", "site", "img", "old.png", {}, {}, 1});
  // Starts without a value so that a finish step which did not run cannot pass for one that saw
  // zero paths.
  std::optional<std::size_t> occupied_at_finish;
  EngineParts parts = engine_parts();
  parts.finish_pull = [&](PullContext& pull) -> Status {
    occupied_at_finish = pull.occupied.size();
    return ok();
  };
  set_engine_parts(parts);
  cursor_ = "from-here";
  answer_page({}, "same", false);
  ASSERT_TRUE(pull());
  EXPECT_EQ(occupied_at_finish, 0u);

  // A page with a change does load the paths, which shows that the zero above did not come from an
  // empty index.
  answer_page({change_json(4, "d.png")}, "next", false);
  ASSERT_TRUE(pull());
  EXPECT_EQ(occupied_, (std::map<std::filesystem::path, std::int64_t>{{"/S/site/img/old.png", 7}}));
}

TEST_F(ChangeFeed, WithACursorThePollIsIncremental) {
  cursor_ = "from-here";
  answer_page({change_json(4, "d.png")}, "next", false);
  ASSERT_TRUE(pull());
  EXPECT_EQ(queries(), (std::vector<std::string>{"limit=500&cursor=from-here"}));
  EXPECT_EQ(full_listing_, (std::vector<bool>{false}));
  EXPECT_EQ(cursor_, "next");
}

TEST_F(ChangeFeed, EveryBadReplyGivesItsTextAndLeavesTheCursor) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The column in a parse message is where reading stopped: the first body is 14 characters long
  // and the missing field shows at its closing brace, so column 14; in the second, null ends at
  // column 32. The 503 case carries a valid page, which shows that the status decides before the
  // body.
  const Case cases[] = {
      {200, R"({"changes":[]})", "Непонятный ответ сервера: missing field `next_cursor` at line 1 column 14"},
      {200, R"({"changes":[],"next_cursor":null})",
       "Непонятный ответ сервера: invalid type: null, expected a string at line 1 column 32"},
      {200, R"({"changes":[],"next_cursor":"x","has_more":1})",
       "Непонятный ответ сервера: invalid type: integer `1`, expected a boolean at line 1 column 44"},
      {200, R"({"changes":[{"id":"1","domain":"d","name":"n","stored_name":"s"}],"next_cursor":"x"})",
       "Непонятный ответ сервера: invalid type: string \"1\", expected i64 at line 1 column 21"},
      {200, R"({"changes":[{"id":1,"domain":"d","name":"n"}],"next_cursor":"x"})",
       "Непонятный ответ сервера: missing field `stored_name` at line 1 column 44"},
      {200, "<html>busy</html>", "Непонятный ответ сервера: expected value at line 1 column 1"},
      {200, "", "Непонятный ответ сервера: EOF while parsing a value at line 1 column 0"},
      {401, R"({"detail":"Invalid API key"})", "Сервер ответил кодом 401 на /sync/changes"},
      {404, "", "Сервер ответил кодом 404 на /sync/changes"},
      {503, page_json({change_json(1, "a")}, "x", false), "Сервер ответил кодом 503 на /sync/changes"},
  };
  for (const auto& c : cases) {
    cursor_ = "kept";
    answer(c.status, c.body);
    auto polled = pull();
    ASSERT_FALSE(polled) << c.body;
    EXPECT_EQ(polled.error().message, c.message) << c.body;
    EXPECT_EQ(cursor_, "kept");
  }
  EXPECT_TRUE(applied_.empty());
  EXPECT_TRUE(finished_.empty());
}

TEST_F(ChangeFeed, TransportFailuresNameTheirReason) {
  // Connection refused: a port that nothing listens on.
  auto refused = sync_pull_changes(*client_, "http://127.0.0.1:1", key_, cursor_, "/S");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Нет связи с сервером: не удалось подключиться. Повторю через 30 с");

  // A silent service, with the stall limit cut to a second so the test does not wait a minute.
  service::HttpClientOptions options = service::api_client_options();
  options.stall_time = std::chrono::seconds(1);
  service::HttpClient impatient(options);
  Rule silent;
  silent.path = "/sync/changes";
  // The reply comes 2.5 s after the request, past the stall limit of 1 s, so the client gives up
  // first.
  silent.delay_ms = 2500;
  silent.body = page_json({}, "x", false);
  silent.times = 1;
  script(silent);
  auto timed_out = pull(impatient);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "Нет связи с сервером: сервер не ответил вовремя. Повторю через 30 с");

  // A 2xx reply whose body breaks off cannot be read.
  Rule dropped = silent;
  dropped.delay_ms = 0;
  dropped.drop = true;
  script(dropped);
  auto broken = pull();
  ASSERT_FALSE(broken);
  // rfind with position 0 matches at the very start or not at all, so this is a prefix check; the
  // detail after the prefix is left open.
  EXPECT_EQ(broken.error().message.rfind("Непонятный ответ сервера: error decoding response body", 0), 0u)
      << broken.error().message;
  // The same cut on an error status is told by its status.
  dropped.status = 502;
  script(dropped);
  auto bad_gateway = pull();
  ASSERT_FALSE(bad_gateway);
  EXPECT_EQ(bad_gateway.error().message, "Сервер ответил кодом 502 на /sync/changes");
  EXPECT_FALSE(cursor_);
  EXPECT_TRUE(applied_.empty());
}

TEST_F(ChangeFeed, AFailureOnTheSecondPageKeepsTheFirstApplied) {
  answer_page({change_json(1, "a.png")}, "c1", true);
  answer(500, "");
  auto polled = pull();
  ASSERT_FALSE(polled);
  EXPECT_EQ(applied_, (std::vector<std::vector<std::int64_t>>{{1}}));
  // The cursor moved as soon as the first page was applied, so the next pull asks for what follows
  // c1 and does not fetch change 1 again.
  EXPECT_EQ(cursor_, "c1");
  EXPECT_TRUE(finished_.empty());  // no reconciliation after a listing that did not end

  answer_page({change_json(2, "b.png")}, "c2", false);
  ASSERT_TRUE(pull());
  EXPECT_EQ(queries().back(), "limit=500&cursor=c1");
  EXPECT_EQ(full_listing_.back(), false);  // it goes on as an incremental poll
}

TEST_F(ChangeFeed, APageThatRepeatsTheCursorWhileMoreFollowsFailsThePoll) {
  cursor_ = "same";
  answer(200, page_json({change_json(1, "a.png")}, "same", true), -1);
  auto polled = pull();
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().message,
            "Непонятный ответ сервера: next_cursor \"same\" repeats the cursor sent while has_more is true");
  // The repeat is found before the page is applied: one request went out, change 1 was not handed
  // on and the cursor stays. Asking again with the same cursor could go round without end.
  EXPECT_EQ(queries().size(), 1u);
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(cursor_, "same");

  // The same cursor on the last page is no loop.
  service().control().clear_rules();
  // With has_more false nothing more is requested, so an unchanged cursor is a normal answer for a
  // poll with no news.
  answer_page({}, "same", false);
  EXPECT_TRUE(pull());
}

TEST_F(ChangeFeed, AStopIsSeenBetweenPages) {
  for (int page = 1; page <= 5; ++page) answer_page({change_json(page, "p.png")}, "c" + std::to_string(page), true);
  // The stop comes while page 1 is being applied. That page is still finished and its cursor kept;
  // the poll then ends as Cancelled before it asks for page 2, so a later poll can go on from c1.
  on_apply_ = [this] { stop_.request_stop(); };
  auto polled = pull();
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().kind, FailureKind::Cancelled);
  EXPECT_EQ(queries().size(), 1u);
  EXPECT_EQ(cursor_, "c1");
}

TEST_F(ChangeFeed, UnfilledStepsFailThePollWithoutMovingTheCursor) {
  set_engine_parts({});
  // An empty page needs no apply step, so the poll gets as far as the missing finish step and
  // fails there.
  answer_page({}, "empty-end", false);
  auto no_finish = pull();
  ASSERT_FALSE(no_finish);
  EXPECT_EQ(no_finish.error().message, "Не встроено: сверка папки со списком файлов сервера");

  cursor_ = "before";
  answer_page({change_json(1, "a.png")}, "after", false);
  auto no_apply = pull();
  ASSERT_FALSE(no_apply);
  EXPECT_EQ(no_apply.error().message, "Не встроено: применение изменений с сервера");
  // The cursor is stored after the apply step succeeds. Had it moved to "after" here, change 1
  // would be skipped by the next poll without having been applied.
  EXPECT_EQ(cursor_, "before");
}

}  // namespace
}  // namespace vt::sync
