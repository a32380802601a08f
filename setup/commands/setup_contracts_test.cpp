// The page tests' stub answers the setup page from tests/pages/contracts/setup: each contract's
// arguments must be accepted by the setup's handler, and its answer must have the contract's
// shape (the same members with the same JSON types; null stands for "text or null").
#include <fstream>

#include "setup/commands/setup_fixture_testing.h"
#include "setup/folder_picker/folder_picker.h"
#include "webshell/dialogs_fake.h"

namespace vt::setup {
namespace {

using namespace testing_support;

std::map<std::string, json> load_contracts() {
  std::map<std::string, json> contracts;
  for (const auto& item : fs::directory_iterator(VT_SETUP_CONTRACTS)) {
    if (item.path().extension() != ".json") continue;
    std::ifstream in(item.path());
    json contract = json::parse(in);
    contracts[contract["command"].get<std::string>()] = contract;
  }
  return contracts;
}

std::optional<std::string> shape_difference(const json& expected, const json& actual, const std::string& where) {
  if (expected.is_null()) {
    if (actual.is_null() || actual.is_string()) return std::nullopt;
    return where + ": text or null expected, got " + actual.dump();
  }
  if (expected.type() != actual.type()) return where + ": " + expected.type_name() + " expected, got " + actual.dump();
  if (!expected.is_object()) return std::nullopt;
  std::vector<std::string> want, got;
  for (const auto& [key, value] : expected.items()) want.push_back(key);
  for (const auto& [key, value] : actual.items()) got.push_back(key);
  if (want != got) return where + ": members differ, got " + actual.dump();
  for (const auto& [key, value] : expected.items()) {
    if (auto difference = shape_difference(value, actual[key], where + "." + key)) return difference;
  }
  return std::nullopt;
}

TEST(SetupContracts, TheHandlerAnswersEveryContractInItsShape) {
  webshell::FakeDialogs dialogs;
  SetupFixture f(make_pick_dir(dialogs));
  const std::string home = f.home.string();
  // The contracts' folders below "/home/user" stand for the sandbox's home.
  std::function<json(const json&)> sandboxed = [&](const json& value) -> json {
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      return text.rfind("/home/user", 0) == 0 ? json(home + text.substr(10)) : value;
    }
    if (!value.is_structured()) return value;
    json copy = value;
    for (auto& item : copy.items()) item.value() = sandboxed(item.value());
    return copy;
  };
  const auto contracts = load_contracts();
  for (const char* command : {"info", "mode", "eula", "pick_dir", "install", "launch"}) {
    ASSERT_TRUE(contracts.count(command)) << "no contract for " << command;
  }
  // The order the page calls them in: `launch` takes what `install` gave.
  std::string installed;
  for (const char* command : {"info", "mode", "eula", "pick_dir", "install", "launch"}) {
    const json& contract = contracts.at(command);
    json args = sandboxed(contract["args"]);
    if (std::string(command) == "pick_dir") dialogs.answer({home + "/Программы"});
    if (std::string(command) == "launch") args["exe"] = installed;
    auto reply = f.call(command, args);
    ASSERT_TRUE(reply.ok) << command << ": " << reply.error;
    if (std::string(command) == "install") installed = reply.value.get<std::string>();
    const json answer = json::parse(reply.value.dump());
    auto difference = shape_difference(sandboxed(contract["result"]), answer, command);
    EXPECT_FALSE(difference) << *difference;
  }
  EXPECT_EQ(f.call("pick_dir", {{"current", home}}).value, nullptr) << "the user cancelled";
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.started[0].first, std::vector<std::string>{installed});
}

}  // namespace
}  // namespace vt::setup
