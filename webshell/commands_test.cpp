/*
 * Checks that the router tests a call's arguments before it runs the command's body, and that each
 * call gets one reply, be it a value or an error text. A router test registers a command, calls
 * the router with an Invocation and a Responder, and then reads the replies that Answers
 * collected. The router tests read them as soon as the call returns, so they rely on the bodies
 * answering before that. The last two tests use a Responder alone, shared between threads or
 * dropped unanswered.
 */
#include "webshell/commands.h"

#include <gtest/gtest.h>

#include <thread>

namespace vt::webshell {
namespace {

using nlohmann::json;

// Collects replies in arrival order. The callback made here keeps a pointer to this object, so the
// object must outlive its responders and must not be moved or copied while one is pending. The
// vector has no lock, which suits replies from one thread only.
struct Answers {
  std::vector<Reply> replies;
  Responder make(const std::string& command) {
    return Responder(command, [this](Reply reply) { replies.push_back(std::move(reply)); });
  }
};

// Registers one command with a required url and six optional arguments of different kinds. The
// body keeps the body_runs pointer, so the counter must outlive the router.
CommandRouter sample_router(int* body_runs) {
  CommandRouter router;
  router.add_sync("share_create",
                  {{"url", ArgType::String},
                   {"maxDownloads", ArgType::Integer, true},
                   {"hours", ArgType::Number, true},
                   {"password", ArgType::String, true},
                   {"notify", ArgType::Boolean, true},
                   {"tags", ArgType::Array, true},
                   {"options", ArgType::Object, true}},
                  [body_runs](const Invocation& inv) -> Result<json> {
                    ++*body_runs;
                    // The arguments are const here, and [] on a const json needs the key to exist.
                    // The body can use it because a call without url is refused before it gets
                    // this far.
                    return json{{"url", inv.args["url"]}};
                  });
  return router;
}

TEST(CommandRouter, ArgumentsAreCheckedBeforeTheBodyRuns) {
  struct Case {
    json args;
    bool accepted;
    std::string text;  // part of the rejection
  };
  // Each rejection text is only a part of the message, because the whole message also carries the
  // command's name, which is checked separately.
  const Case cases[] = {
      {{{"url", "https://x"}}, true, ""},
      {{{"url", "https://x"}, {"maxDownloads", 5}, {"hours", 1.5}, {"notify", true}}, true, ""},
      {{{"url", "https://x"}, {"maxDownloads", nullptr}}, true, ""},  // optional may be null
      {{{"url", "https://x"}, {"hours", 2}}, true, ""},                // an integer is a number
      {{{"url", "https://x"}, {"tags", {1, 2}}, {"options", {{"a", 1}}}}, true, ""},
      {json::object(), false, "не хватает аргумента url"},
      {{{"url", nullptr}}, false, "не хватает аргумента url"},
      {{{"url", 42}}, false, "аргумент url должен быть: строка"},
      {{{"url", "https://x"}, {"maxDownloads", 2.5}}, false, "maxDownloads должен быть: целое число"},
      {{{"url", "https://x"}, {"maxDownloads", "5"}}, false, "maxDownloads должен быть: целое число"},
      {{{"url", "https://x"}, {"notify", 1}}, false, "notify должен быть: логическое значение"},
      {{{"url", "https://x"}, {"tags", "a,b"}}, false, "tags должен быть: массив"},
      {{{"url", "https://x"}, {"options", json::array()}}, false, "options должен быть: объект"},
  };
  for (const auto& c : cases) {
    int runs = 0;
    // A new router and counter for each case keep runs at exactly 0 or 1.
    CommandRouter router = sample_router(&runs);
    Answers answers;
    // The fields are set by position: command name, arguments, raw body, raw flag, window, origin.
    router(Invocation{"share_create", c.args, {}, false, "main", "app://localhost"},
           answers.make("share_create"));
    // An ASSERT, not an EXPECT: the lines below read replies[0], which does not exist when no
    // reply came.
    ASSERT_EQ(answers.replies.size(), 1u) << c.args;
    EXPECT_EQ(answers.replies[0].ok, c.accepted) << c.args;
    EXPECT_EQ(runs, c.accepted ? 1 : 0) << c.args;
    if (!c.accepted) {
      EXPECT_NE(answers.replies[0].error.find(c.text), std::string::npos) << answers.replies[0].error;
      EXPECT_NE(answers.replies[0].error.find("share_create"), std::string::npos);
    }
  }
}

// Values as a page's JSON text arrives: the integer kinds take whole numbers within their range
// only, never a number written with a fraction or an exponent.
TEST(CommandRouter, IntegerAndArrayKindsKeepToTheirRanges) {
  struct Case {
    ArgType type;
    const char* value;  // JSON text
    bool accepted;
  };
  // The limits are tested in pairs, the last value that fits and the first that does not: 255 and
  // 256 for U8. "1e2" is 100 and would fit U8, yet it is refused for how it is written.
  // 18446744073709551616 is one past the largest 64-bit unsigned number, so the JSON parser can
  // hold it only as a floating-point value.
  const Case cases[] = {
      {ArgType::U8, "0", true},
      {ArgType::U8, "255", true},
      {ArgType::U8, "256", false},
      {ArgType::U8, "-1", false},
      {ArgType::U8, "3.0", false},
      {ArgType::U8, "1e2", false},
      {ArgType::U32, "4294967295", true},
      {ArgType::U32, "4294967296", false},
      {ArgType::U64, "18446744073709551615", true},
      {ArgType::U64, "18446744073709551616", false},
      {ArgType::U64, "-5", false},
      {ArgType::I64, "-1", true},
      {ArgType::I64, "-9223372036854775808", true},
      {ArgType::I64, "9223372036854775807", true},
      {ArgType::I64, "9223372036854775808", false},
      {ArgType::I64, "true", false},
      {ArgType::StringArray, "[]", true},
      {ArgType::StringArray, "[\"a\", \"б\"]", true},
      {ArgType::StringArray, "[\"a\", 1]", false},
      {ArgType::StringArray, "\"a\"", false},
      {ArgType::I64Array, "[1, -2, 9223372036854775807]", true},
      {ArgType::I64Array, "[1, 2.5]", false},
      {ArgType::I64Array, "[18446744073709551615]", false},
      {ArgType::Present, "null", true},
      {ArgType::Present, "{\"enabled\": false}", true},
      {ArgType::Any, "null", false},  // null reads as missing
  };
  for (const auto& c : cases) {
    CommandRouter router;
    router.add_sync("probe", {{"value", c.type}}, [](const Invocation&) -> Result<json> { return json(); });
    Answers answers;
    // Parsing the text, instead of writing C++ values in the table, keeps the number kind that the
    // parser picks: "3.0" becomes a float and "255" an unsigned integer. The double braces make an
    // object with the key "value", not an array.
    json args = {{"value", json::parse(c.value)}};
    router(Invocation{"probe", args, {}, false, "main", "app://localhost"}, answers.make("probe"));
    ASSERT_EQ(answers.replies.size(), 1u) << c.value;
    EXPECT_EQ(answers.replies[0].ok, c.accepted) << c.value << " " << answers.replies[0].error;
    // The message must name the argument that was refused, here always "value".
    if (!c.accepted) EXPECT_NE(answers.replies[0].error.find("value"), std::string::npos) << c.value;
  }
}

// A value that may be null must still be given: only a missing key is refused.
TEST(CommandRouter, APresentArgumentMayBeNullButNotMissing) {
  CommandRouter router;
  router.add_sync("probe", {{"patch", ArgType::Present}}, [](const Invocation& inv) -> Result<json> {
    // at() throws when the key is missing, so this body also depends on the router refusing the
    // second call below.
    return json{{"null", inv.args.at("patch").is_null()}};
  });
  Answers answers;
  router(Invocation{"probe", {{"patch", nullptr}}, {}, false, "main", "app://localhost"}, answers.make("probe"));
  router(Invocation{"probe", json::object(), {}, false, "main", "app://localhost"}, answers.make("probe"));
  // Both calls share one Answers, so the index is the call order: 0 is the null patch, 1 the
  // missing one.
  ASSERT_EQ(answers.replies.size(), 2u);
  ASSERT_TRUE(answers.replies[0].ok) << answers.replies[0].error;
  EXPECT_EQ(answers.replies[0].value["null"], true);
  EXPECT_FALSE(answers.replies[1].ok);
  EXPECT_NE(answers.replies[1].error.find("не хватает аргумента patch"), std::string::npos) << answers.replies[1].error;
}

TEST(CommandRouter, UnknownNameIsRejectedWithNotFound) {
  int runs = 0;
  CommandRouter router = sample_router(&runs);
  Answers answers;
  // The empty arguments would also fail the check for share_create, so the exact error text below
  // shows that the name is what was refused.
  router(Invocation{"no_such_command", json::object(), {}, false, "main", "app://localhost"},
         answers.make("no_such_command"));
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_FALSE(answers.replies[0].ok);
  EXPECT_EQ(answers.replies[0].error, "Команда no_such_command не найдена");
  EXPECT_EQ(runs, 0);
}

TEST(CommandRouter, BodySeesCallerAndRawBody) {
  CommandRouter router;
  Invocation seen;
  // Unlike add_sync, add hands the body a Responder to answer with instead of taking a returned
  // result. The body copies the whole Invocation out so that its fields can be checked after the
  // call.
  router.add("shot_upload", {}, [&](const Invocation& inv, Responder responder) {
    seen = inv;
    responder.resolve(static_cast<int>(inv.body.size()));
  });
  Answers answers;
  // The length is given because the first byte is zero: without it the string would end at once
  // and be empty. Four escaped bytes and the three letters make 7.
  std::string bytes("\x00\x01\xff\x89PNG", 7);
  router(Invocation{"shot_upload", json::object(), bytes, true, "shot", "app://localhost"},
         answers.make("shot_upload"));
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_EQ(answers.replies[0].value, 7);
  EXPECT_EQ(seen.body, bytes);
  EXPECT_TRUE(seen.raw);
  EXPECT_EQ(seen.window, "shot");
  EXPECT_EQ(seen.origin, "app://localhost");
}

TEST(Responder, AnswersExactlyOnceFromAnyThread) {
  Answers answers;
  std::mutex mutex;
  std::vector<Reply> replies;
  {
    // The lock lets a second reply, if one ever came from another thread, be counted properly
    // instead of racing on the vector.
    Responder responder("sync_status", [&](Reply reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread holds its own copy of the responder, so this checks that the copies share one
      // answered state. Odd numbers resolve and even ones reject, which sets both kinds of answer
      // against each other.
      threads.emplace_back([responder, i] {
        if (i % 2) {
          responder.resolve(i);
        } else {
          responder.reject("нет связи");
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(responder.answered());
  }
  // Counted after the block, when the original and all copies are gone, so a rejection sent by a
  // destructor after the real answer would show up as a second reply.
  EXPECT_EQ(replies.size(), 1u);
}

// The inner block destroys the responder without an answer. The rejection this causes must name
// the command, so that the page's error can be traced to it.
TEST(Responder, DroppedUnansweredRejectsSoThePageDoesNotWaitForever) {
  Answers answers;
  { Responder forgotten = answers.make("quota"); }
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_FALSE(answers.replies[0].ok);
  EXPECT_NE(answers.replies[0].error.find("quota"), std::string::npos);

  Answers later;
  {
    Responder kept = later.make("quota");
    // A failed Result given to answer() becomes a rejection with the failure's own text. The block
    // then ends, and the destructor must not add a second reply.
    kept.answer(Result<json>(fail("Сервер недоступен", FailureKind::Network)));
  }
  ASSERT_EQ(later.replies.size(), 1u);
  EXPECT_EQ(later.replies[0].error, "Сервер недоступен");
}

}  // namespace
}  // namespace vt::webshell
