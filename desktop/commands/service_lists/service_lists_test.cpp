// The trash and share commands through the dispatcher, against the development service.
#include <gtest/gtest.h>

#include "base/build_settings.h"
#include "desktop/commands/dispatcher/service_test_fixture.h"
#include "desktop/commands/service_lists/share_commands.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::commands {
namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

// The ordered JSON type keeps members as they were inserted, so the names come out in the order of
// the reply's text.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class TrashCommands : public testing::ServiceCommandsTest {
 protected:
  void SetUp() override {
    ServiceCommandsTest::SetUp();
    // The flag outlives a test, so it is lowered here before the tests check which commands raise
    // it.
    sync::QUOTA_REFRESH = false;
  }
  // Sends a file of the demo account to the service's trash and gives its trash id.
  std::int64_t trashed(const std::string& domain, const std::string& folder, const std::string& name) {
    const std::string url = std::string(build::kCdnBase) + "/" + domain + "/" + folder + "/" + name;
    // Goes to the service directly instead of through a command, so the setup is not itself a run
    // of the commands under test.
    EXPECT_TRUE(service::api_call("POST", "/trash", json{{"urls", {url}}}));
    auto listed = service::api_call("GET", "/trash");
    for (const auto& item : (*listed)["items"])
      if (item["filename"] == name) return item["id"].get<std::int64_t>();
    // The ASSERT macros cannot be used in a function that returns a value, so the failure is
    // recorded and 0 is returned as the id.
    ADD_FAILURE() << name << " is not in the trash";
    return 0;
  }
  // True when at least one flag is up, so a false result proves that none of the three was raised.
  bool flags() { return sync::CURSOR_RESET || sync::WAKE || sync::QUOTA_REFRESH; }
};

TEST_F(TrashCommands, TheListReachesThePageInTheServicesOrder) {
  trashed("demo-site", "docs", "readme.md");
  auto reply = call("trash_items");
  ASSERT_TRUE(reply.ok) << reply.error;
  // The command asks for at most 500 entries by itself; the page passes no limit.
  EXPECT_EQ(requests("GET", "/trash").back().query, "limit=500");
  EXPECT_EQ(keys_of(reply.value), (std::vector<std::string>{"items", "count", "bytes", "retention_days"}));
  ASSERT_GE(reply.value["items"].size(), 1u);
  EXPECT_EQ(keys_of(reply.value["items"][0]).front(), "id") << "members as the service wrote them, not sorted";
  EXPECT_EQ(keys_of(reply.value["items"][0])[1], "filename");
}

TEST_F(TrashCommands, ARestoreThatBroughtFilesBackIsLoggedAndRereadsTheService) {
  const std::int64_t id = trashed("demo-site", "docs", "readme.md");
  auto restored = call("trash_restore", {{"ids", {id}}, {"all", true}});  // `all` is no key of a restore
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_EQ(keys_of(restored.value), (std::vector<std::string>{"restored", "failed"}));
  EXPECT_EQ(log_texts(), std::vector<std::string>{"ok Восстановлено из корзины CDN: 1"});
  // Restored files change both the listing and the used space, so the command asks for a full
  // listing, wakes the engine and has the quota read again.
  EXPECT_TRUE(sync::CURSOR_RESET && sync::WAKE && sync::QUOTA_REFRESH);
  // The body is rebuilt from the known keys, so the extra `all` does not reach the service.
  EXPECT_EQ(requests("POST", "/trash/restore")[0].body, R"({"ids":[)" + std::to_string(id) + "]}");

  // Nothing came back (the entry is no longer in the trash): no line, no flag.
  core::clear_log();
  // Lowered by hand, or the flags from the first restore would hide whether the second one raises
  // them.
  sync::CURSOR_RESET = sync::WAKE = sync::QUOTA_REFRESH = false;
  auto again = call("trash_restore", {{"ids", {id}}});
  ASSERT_TRUE(again.ok) << again.error;
  // The service answers this with success and lists the id under `failed`, so the command succeeds
  // too, with nothing restored.
  ASSERT_EQ(again.value["failed"].size(), 1u);
  EXPECT_TRUE(again.value["failed"][0]["error"].is_string());
  EXPECT_TRUE(log_texts().empty());
  EXPECT_FALSE(flags());

  // Replies that are not what a restore answers pass on untouched, without a flag.
  for (const char* body : {R"({"restored": {}})", R"({"restored": []})", "[1, 2]", "not json"}) {
    answer_once("POST", "/trash/restore", 200, body);
    auto odd = call("trash_restore", {{"ids", {id}}});
    ASSERT_TRUE(odd.ok) << body << ": " << odd.error;
    EXPECT_EQ(odd.value, service::reply_json_ordered(body)) << body;
    EXPECT_FALSE(flags()) << body;
  }
  EXPECT_TRUE(log_texts().empty());
}

TEST_F(TrashCommands, PurgeSendsWhatItIsGivenAndRereadsTheQuota) {
  const std::int64_t id = trashed("demo-site", "docs", "readme.md");
  auto one = call("trash_purge", {{"ids", {id}}, {"all", false}});
  ASSERT_TRUE(one.ok) << one.error;
  EXPECT_EQ(one.value["purged"], 1);
  // Reads the flag and lowers it in one step, leaving it down for the next purge.
  EXPECT_TRUE(sync::QUOTA_REFRESH.exchange(false));
  auto everything = call("trash_purge", {{"ids", json::array()}, {"all", true}});
  ASSERT_TRUE(everything.ok) << everything.error;
  const auto bodies = requests("DELETE", "/trash");
  ASSERT_EQ(bodies.size(), 2u);
  // The members are sorted by name here, `all` before `ids`, whatever order the page gave them in.
  EXPECT_EQ(bodies[0].body, R"({"all":false,"ids":[)" + std::to_string(id) + "]}");
  // An empty `ids` is still sent along with `all`; the command does not drop it.
  EXPECT_EQ(bodies[1].body, R"({"all":true,"ids":[]})");
  EXPECT_TRUE(log_texts().empty());

  sync::QUOTA_REFRESH = false;
  // The canned answer serves one request only. The error text joins the status code and the
  // reply's `detail`.
  answer_once("DELETE", "/trash", 500, R"({"detail": "disk full"})");
  auto failed = call("trash_purge", {{"ids", {-1}}, {"all", false}});
  EXPECT_EQ(failed.error, "сервер ответил кодом 500 disk full");
  EXPECT_FALSE(sync::QUOTA_REFRESH) << "a failed purge leaves the quota reading alone";
  EXPECT_EQ(requests("DELETE", "/trash").back().body, R"({"all":false,"ids":[-1]})");
}

TEST_F(TrashCommands, BadArgumentsAndNoSignInSendNothing) {
  struct Case {
    const char* command;
    json args;
  };
  // In turn: `ids` missing, null, holding a string, a fraction, and 2^63, which is one more than a
  // signed 64-bit id can hold; then `all` missing and given as a string.
  const Case cases[] = {
      {"trash_restore", json::object()},
      {"trash_restore", {{"ids", nullptr}}},
      {"trash_restore", {{"ids", {"1"}}}},
      {"trash_restore", {{"ids", {1.5}}}},
      {"trash_restore", {{"ids", json::parse("[9223372036854775808]")}}},
      {"trash_purge", {{"ids", {1}}}},  // without `all`
      {"trash_purge", {{"ids", {1}}, {"all", "true"}}},
  };
  const std::size_t before = request_count();
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    // The message names the command, so the page's log tells which call had bad arguments.
    EXPECT_NE(reply.error.find(c.command), std::string::npos) << reply.error;
  }
  // An unchanged count shows that the arguments are checked before a request goes out.
  EXPECT_EQ(request_count(), before);

  sync::clear_session();
  for (const char* command : {"trash_items", "shares_list"}) EXPECT_EQ(call(command).error, "нет входа");
  // The arguments are valid here, so only the missing sign-in can be the reason for the refusal.
  EXPECT_EQ(call("trash_restore", {{"ids", {1}}}).error, "нет входа");
  EXPECT_EQ(request_count(), before);
  EXPECT_FALSE(flags());
}

class ShareCommands : public testing::ServiceCommandsTest {
 protected:
  const std::string file_url = std::string(build::kCdnBase) + "/demo-site/docs/readme.md";
};

// Checks each body twice: as `share_body` builds it with the short address U, and as the service
// receives it when the page makes the same call.
TEST_F(ShareCommands, TheCreationBodyAsThePartsOfTheCallSayIt) {
  struct Case {
    json args;
    const char* body;
  };
  // A name of white space alone becomes null, also when it is U+3000 and U+00A0, while any other
  // name keeps its outer spaces. A password becomes null only when it is empty: three spaces are a
  // password.
  const Case cases[] = {
      {json::object(), R"({"max_downloads":null,"name":null,"password":null,"ttl_seconds":null,"url":"U"})"},
      {{{"name", "   "}, {"password", ""}},
       R"({"max_downloads":null,"name":null,"password":null,"ttl_seconds":null,"url":"U"})"},
      {{{"name", "\u3000\u00a0"}}, R"({"max_downloads":null,"name":null,"password":null,"ttl_seconds":null,"url":"U"})"},
      {{{"name", " Для Анны "}, {"password", "   "}},
       R"({"max_downloads":null,"name":" Для Анны ","password":"   ","ttl_seconds":null,"url":"U"})"},
      {{{"ttl", 604800}, {"maxDownloads", 5}, {"name", nullptr}},
       R"({"max_downloads":5,"name":null,"password":null,"ttl_seconds":604800,"url":"U"})"},
  };
  for (const auto& c : cases) {
    NewShare share{"U"};
    // A null name counts like a missing one and leaves the field unset.
    if (c.args.contains("name") && !c.args["name"].is_null()) share.name = c.args["name"].get<std::string>();
    if (c.args.contains("password")) share.password = c.args["password"].get<std::string>();
    if (c.args.contains("ttl")) share.ttl = c.args["ttl"].get<std::uint64_t>();
    if (c.args.contains("maxDownloads")) share.max_downloads = c.args["maxDownloads"].get<std::uint64_t>();
    EXPECT_EQ(share_body(share).dump(), c.body) << c.args;

    json args = c.args;
    args["url"] = file_url;
    ASSERT_TRUE(call("share_create", args).ok) << args;
    std::string sent = c.body;
    // Swaps the three characters of "U", quotes included, for the quoted file address, so one
    // expected text serves both checks.
    sent.replace(sent.find("\"U\""), 3, json(file_url).dump());
    EXPECT_EQ(requests("POST", "/shares").back().body, sent) << "as the page's call reached the service";
  }
}

TEST_F(ShareCommands, CreatingCopiesTheNewLinkWhenTheReplyHasOne) {
  auto made = call("share_create", {{"url", file_url}});
  ASSERT_TRUE(made.ok) << made.error;
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_EQ(clipboard[0], made.value["share"]["url"]);
  EXPECT_EQ(keys_of(made.value["share"]).front(), "id") << "the reply as the service wrote it";

  // No `share` at all, an address that is a number, and a null reply: each passes to the page
  // unchanged and leaves the clipboard alone.
  for (const char* body : {R"({"ok": true})", R"({"share": {"url": 7}})", "null"}) {
    answer_once("POST", "/shares", 200, body);
    auto reply = call("share_create", {{"url", file_url}});
    ASSERT_TRUE(reply.ok) << body << ": " << reply.error;
    EXPECT_EQ(reply.value, Json::parse(body));
  }
  EXPECT_EQ(clipboard.size(), 1u) << "no link, nothing copied";

  clipboard_fails = true;
  EXPECT_TRUE(call("share_create", {{"url", file_url}}).ok) << "a failed copy does not fail the share";

  const std::size_t before = request_count();
  // A negative or fractional download limit, a lifetime given as a string, and a missing address
  // are refused before anything is sent.
  for (const json& bad : {json{{"url", file_url}, {"maxDownloads", -1}}, json{{"url", file_url}, {"maxDownloads", 2.5}},
                          json{{"url", file_url}, {"ttl", "3600"}}, json{{"ttl", 60}}}) {
    EXPECT_FALSE(call("share_create", bad).ok) << bad;
  }
  EXPECT_EQ(request_count(), before);
  answer_once("POST", "/shares", 403, R"({"detail": "No access"})");
  // The clipboard works again, so the unchanged count below is due to the refused share and not to
  // a failing copy.
  clipboard_fails = false;
  EXPECT_EQ(call("share_create", {{"url", file_url}}).error, "сервер ответил кодом 403 No access");
  EXPECT_EQ(clipboard.size(), 1u);
}

TEST_F(ShareCommands, UpdatesSendThePatchAsGivenAndRemovalsAnswerNull) {
  auto made = call("share_create", {{"url", file_url}});
  ASSERT_TRUE(made.ok) << made.error;
  const std::int64_t id = made.value["share"]["id"];
  const std::string path = "/shares/" + std::to_string(id);

  auto off = call("share_update", {{"id", id}, {"patch", {{"enabled", false}}}});
  ASSERT_TRUE(off.ok) << off.error;
  EXPECT_EQ(off.value["share"]["enabled"], false);
  // The id goes into the path only; the body is the patch by itself.
  EXPECT_EQ(requests("PATCH", path).back().body, R"({"enabled":false})");

  auto null_patch = call("share_update", {{"id", id}, {"patch", nullptr}});
  EXPECT_EQ(requests("PATCH", path).back().body, "null") << "null is a patch, sent as the body null";
  // Two requests by now: the null patch did reach the service, unlike the missing one below.
  EXPECT_EQ(requests("PATCH", path).size(), 2u);
  EXPECT_FALSE(null_patch.ok) << "the service refuses it, and the page hears why";
  const std::size_t before = request_count();
  EXPECT_FALSE(call("share_update", {{"id", id}}).ok) << "a missing patch is refused";
  EXPECT_EQ(request_count(), before);

  auto listed = call("shares_list");
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(requests("GET", "/shares").back().query, "limit=500");

  EXPECT_TRUE(call("share_remove", {{"id", id}}).value.is_null());
  EXPECT_EQ(requests("DELETE", path).size(), 1u);
  // A negative id is put into the path as it is, and the canned reply has content to show that the
  // command drops it.
  answer_once("DELETE", "/shares/-7", 200, R"({"ok": true, "left": 3})");
  auto negative = call("share_remove", {{"id", -7}});
  ASSERT_TRUE(negative.ok) << negative.error;
  EXPECT_TRUE(negative.value.is_null()) << "null, whatever the service answered";
  EXPECT_EQ(requests("DELETE", "/shares/-7").size(), 1u);
  // The share is already gone, so a second removal fails. Finding the text at position 0 checks
  // only the start of the message and leaves the service's detail open.
  EXPECT_EQ(call("share_remove", {{"id", id}}).error.rfind("сервер ответил кодом 404", 0), 0u);
}

}  // namespace
}  // namespace vt::commands
