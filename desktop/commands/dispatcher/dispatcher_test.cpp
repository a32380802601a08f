/*
 * Drives the dispatcher's router as a page would: a command name and JSON arguments go in, and the
 * test waits for the one reply that comes back. The fixture builds an application over a fake
 * clock, fake folders and fake credentials, with no desktop service connected. Tests that need
 * stored settings point the fake roaming folder at a temporary one before they save, because the
 * commands read the settings from there.
 */
#include "desktop/commands/dispatcher/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/settings.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::commands {
namespace {

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() : keys(credentials, clock), app(folders, keys), router(invoke_handler(app)) {}

  // Sends one command and blocks until it is answered, so synchronous and asynchronous bodies are
  // tested alike. The promise is shared because it cannot be copied and has to outlive the
  // callback, which may run on a runtime thread. A command that never answers hangs the test here.
  webshell::Reply call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<webshell::Reply>>();
    auto reply = answer->get_future();
    webshell::Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window = "main";
    router(invocation, webshell::Responder(command, [answer](webshell::Reply r) { answer->set_value(std::move(r)); }));
    return reply.get();
  }

  // Construction follows this order: `keys` needs the credentials and the clock, `app` needs the
  // folders and `keys`, and `router` needs `app`. Moving a member above one it uses would hand out
  // a reference to an object not yet built.
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  core::KeyStore keys;
  core::App app;
  webshell::CommandRouter router;
};

TEST_F(Dispatcher, AnswersByNameAndChecksArgumentsFirst) {
  auto status = call("update_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["current"], "0.37.0");
  EXPECT_TRUE(status.value["available"].is_null());

  auto adding = call("account_adding");
  ASSERT_TRUE(adding.ok) << adding.error;
  EXPECT_TRUE(adding.value.is_null());

  EXPECT_FALSE(call("no_such_command").ok);
  // Two ways to fail the argument check: here `key` is missing, and below `server` is a number
  // where text is expected.
  auto missing = call("sign_in", {{"server", "http://127.0.0.1:9"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.error.empty());
  EXPECT_FALSE(call("sign_in", {{"server", 5}, {"key", "k"}}).ok);
}

TEST_F(Dispatcher, AsynchronousBodiesAnswerFromTheRuntime) {
  // No settings file and no key: the status body runs on the runtime and says signed out.
  folders.roaming = std::filesystem::path("/nonexistent-vt-roaming");
  auto status = call("status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["signed_in"], false);
}

TEST_F(Dispatcher, ReplyTextKeepsTheMembersInTheOrderTheCommandBuilt) {
  vt::testing::TempFolder temp("vt-dispatcher");
  folders.roaming = temp.path();
  ASSERT_TRUE(core::update_settings(folders, [](core::Settings& s) -> Status {
    s.server = "http://127.0.0.1:9";
    s.sync_folder = "/home/me/CDN";
    return ok();
  }));
  // Signed out: no key is stored, so the reply is made without any request.
  EXPECT_EQ(webshell::reply_text(call("status")),
            R"({"ok":true,"v":{"signed_in":false,"server":"http://127.0.0.1:9","key_name":null,"is_admin":false,)"
            R"("sync_folder":"/home/me/CDN","error":null,"notice":null,"via_app":false}})");
  // `rfind(prefix, 0) == 0` asks whether the text starts with the prefix; the wording of the error
  // is left open.
  EXPECT_EQ(webshell::reply_text(call("sign_in", {{"server", "x"}})).rfind(R"({"ok":false,"e":")", 0), 0u);

  // The page tests stub the bridge with this contract: its members come in the same order.
  std::ifstream contract(std::filesystem::path(VT_PAGE_CONTRACTS) / "status.json");
  // With exceptions off, a missing or malformed contract gives a discarded value, which the next
  // line turns into a plain failure. The ordered type matters: plain `json` would sort the members
  // and hide a wrong order.
  auto expected = nlohmann::ordered_json::parse(contract, nullptr, false);
  ASSERT_FALSE(expected.is_discarded());
  std::vector<std::string> contract_members, reply_members;
  for (const auto& item : expected["result"].items()) contract_members.push_back(item.key());
  // Kept in a variable because `items()` only refers to the object; a temporary reply could be
  // gone before the loop reads it.
  const auto reply = call("status");
  for (const auto& item : reply.value.items()) reply_members.push_back(item.key());
  EXPECT_EQ(reply_members, contract_members);
}

TEST_F(Dispatcher, LanguageInfoCarriesTheChoiceTheListAndTheDictionaryInForce) {
  vt::testing::TempFolder temp("vt-dispatcher");
  folders.roaming = temp.path();
  ASSERT_TRUE(core::update_settings(folders, [](core::Settings& s) -> Status {
    s.language = "en";
    return ok();
  }));
  core::set_current_language("en");
  auto info = call("i18n_info");
  // Put back before the first ASSERT, which would leave the test at once and let English stay in
  // force for later tests.
  core::set_current_language("");
  ASSERT_TRUE(info.ok) << info.error;

  std::vector<std::string> members;
  for (const auto& item : info.value.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"lang", "setting", "langs", "dict"}));
  EXPECT_EQ(info.value["lang"], "en");
  EXPECT_EQ(info.value["setting"], "en");
  ASSERT_EQ(info.value["langs"].size(), 7u);
  EXPECT_EQ(info.value["langs"][0], nlohmann::ordered_json::array({"ru", "Русский"}));
  EXPECT_EQ(info.value["langs"][4], nlohmann::ordered_json::array({"kk", "Қазақша"}));
  EXPECT_EQ(info.value["dict"]["Нет связи с сервером: {error}"], "No connection to the server: {error}");

  // Russian hands over an empty dictionary; an unreadable settings file an empty choice.
  folders.roaming.reset();
  auto russian = call("i18n_info");
  ASSERT_TRUE(russian.ok);
  EXPECT_EQ(russian.value["lang"], "ru");
  EXPECT_EQ(russian.value["setting"], "");
  EXPECT_TRUE(russian.value["dict"].empty());
}

}  // namespace
}  // namespace vt::commands
