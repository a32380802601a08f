/*
 * Runs the sysfs power source against small trees of supply folders built in a temporary
 * directory. A supply is described as a name and a set of attributes, make_tree writes it out as
 * files and links, and the source is then pointed at the resulting class folder. A table covers
 * how supplies combine into one status; the other tests cover a tree that changes between queries,
 * a folder that is missing and the real tree of the machine.
 */
#include "platform/power_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/testing/temp_folder.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

using Attributes = std::map<std::string, std::string>;

// The name is used for both the device folder and its link, so it must be unique within one tree.
// Each attribute becomes one file.
struct Supply {
  std::string name;
  Attributes attributes;
};

// Lays supplies out as the kernel does: the device folders elsewhere, and a link per supply
// in the class folder.
fs::path make_tree(const fs::path& root, const std::vector<Supply>& supplies) {
  const fs::path devices = root / "devices";
  const fs::path power_supply = root / "class" / "power_supply";
  fs::create_directories(devices);
  fs::create_directories(power_supply);
  for (const Supply& supply : supplies) {
    fs::create_directories(devices / supply.name);
    // The newline imitates the kernel's files, so the reader's trimming is exercised too.
    for (const auto& [name, value] : supply.attributes) std::ofstream(devices / supply.name / name) << value << "\n";
    fs::create_directory_symlink(devices / supply.name, power_supply / supply.name);
  }
  return power_supply;
}

// The name AC is also the path through which the test of a changing tree rewrites the online file.
Supply mains(bool online) { return {"AC", {{"type", "Mains"}, {"online", online ? "1" : "0"}}}; }
// An empty capacity leaves the file out altogether, as for a battery that does not report its
// charge. The System scope must not be skipped the way Device is. A second battery in the same
// tree needs a name of its own.
Supply battery(const std::string& status, const std::string& capacity, std::string name = "BAT0") {
  Attributes attributes{{"type", "Battery"}, {"present", "1"}, {"status", status}, {"scope", "System"}};
  if (!capacity.empty()) attributes["capacity"] = capacity;
  return {std::move(name), attributes};
}

// Each row builds a tree, asks once and compares the three fields separately, so a failure names
// both the row and the field.
TEST(SysfsPowerStatus, ReadsTheSuppliesAsTheSystemPowerStatus) {
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    SystemPowerStatus expected;
  };
  // The level bits come from the average charge: 40 and 100 give 140 / 2 = 70, which is above 66
  // and so HIGH. A charge of 50 sets no level bit, which leaves 0 when discharging and CHARGING
  // alone when charging. The charge "lots" does not parse, so no capacity is counted and, as the
  // battery is not charging, the flag and the percentage are both unknown, while the mains supply
  // still gives the AC line.
  const Case cases[] = {
      {"nothing listed (a virtual machine)", {}, {AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, 255}},
      {"a desktop: mains only", {mains(true)}, {AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, 255}},
      {"plugged in, charging", {mains(true), battery("Charging", "50")}, {AC_LINE_ONLINE, BATTERY_FLAG_CHARGING, 50}},
      {"plugged in, full", {mains(true), battery("Full", "100")}, {AC_LINE_ONLINE, BATTERY_FLAG_HIGH, 100}},
      {"unplugged, high", {mains(false), battery("Discharging", "80")}, {AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 80}},
      {"unplugged, middle", {mains(false), battery("Discharging", "50")}, {AC_LINE_OFFLINE, 0, 50}},
      {"unplugged, low", {mains(false), battery("Discharging", "20")}, {AC_LINE_OFFLINE, BATTERY_FLAG_LOW, 20}},
      {"unplugged, critical", {mains(false), battery("Discharging", "3")}, {AC_LINE_OFFLINE, BATTERY_FLAG_CRITICAL, 3}},
      {"the line supply's word beats the battery's",
       {mains(true), battery("Discharging", "90")},
       {AC_LINE_ONLINE, BATTERY_FLAG_HIGH, 90}},
      {"a USB-C charger", {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, battery("Charging", "70")},
       {AC_LINE_ONLINE, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING, 70}},
      {"no line supply listed, discharging", {battery("Discharging", "90")}, {AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 90}},
      {"no line supply listed, full", {battery("Full", "100")}, {AC_LINE_ONLINE, BATTERY_FLAG_HIGH, 100}},
      {"no line supply listed, status unknown", {battery("Unknown", "")}, {AC_LINE_UNKNOWN, BATTERY_FLAG_UNKNOWN, 255}},
      {"a charge that is not a number", {mains(false), battery("Discharging", "lots")},
       {AC_LINE_OFFLINE, BATTERY_FLAG_UNKNOWN, 255}},
      {"two batteries average their charge",
       {mains(false), battery("Discharging", "40", "BAT0"), battery("Unknown", "100", "BAT1")},
       {AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 70}},
      {"an empty battery bay", {mains(false), {"BAT0", {{"type", "Battery"}, {"present", "0"}}}},
       {AC_LINE_OFFLINE, BATTERY_FLAG_NO_BATTERY, 255}},
      {"a mouse's battery is not the system's",
       {mains(true), {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"},
                                          {"capacity", "10"}}}},
       {AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, 255}},
  };
  for (const Case& c : cases) {
    // Rows reuse the names AC and BAT0, so each needs an empty root: a link that already exists
    // would make make_tree throw.
    vt::testing::TempFolder root("vt-power");
    ASSERT_FALSE(root.path().empty());
    auto status = make_sysfs_power_status(make_tree(root.path(), c.supplies))->system_power_status();
    ASSERT_TRUE(status) << c.what << ": " << status.error().message;
    EXPECT_EQ(status->ACLineStatus, c.expected.ACLineStatus) << c.what;
    EXPECT_EQ(status->BatteryFlag, c.expected.BatteryFlag) << c.what;
    EXPECT_EQ(status->BatteryLifePercent, c.expected.BatteryLifePercent) << c.what;
  }
}

// One object is asked twice. It keeps only the folder's path and surveys the supplies again on
// each query, so the second answer must show the change.
TEST(SysfsPowerStatus, FollowsTheTreeAsItChanges) {
  vt::testing::TempFolder root("vt-power");
  ASSERT_FALSE(root.path().empty());
  const fs::path folder = make_tree(root.path(), {mains(true), battery("Charging", "60")});
  auto power = make_sysfs_power_status(folder);
  EXPECT_EQ(power->system_power_status()->ACLineStatus, AC_LINE_ONLINE);

  // The path goes through the link, so the write lands in the device folder. The temporary stream
  // closes at the end of the statement, which puts the new value in the file before the next
  // query.
  std::ofstream(folder / "AC" / "online") << "0\n";
  std::ofstream(folder / "BAT0" / "status") << "Discharging\n";
  auto unplugged = power->system_power_status();
  ASSERT_TRUE(unplugged);
  EXPECT_EQ(unplugged->ACLineStatus, AC_LINE_OFFLINE);
  // The charge is still 60, between the low and high limits, so once the charging bit is gone no
  // bit remains.
  EXPECT_EQ(unplugged->BatteryFlag, 0);
}

// Creating the source does not touch the folder; the failure comes from the query. Its text must
// include the path that could not be listed.
TEST(SysfsPowerStatus, AFolderThatCannotBeListedIsAFailure) {
  vt::testing::TempFolder root("vt-power");
  ASSERT_FALSE(root.path().empty());
  auto status = make_sysfs_power_status(root.path() / "missing")->system_power_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, FailureKind::Unavailable);
  EXPECT_NE(status.error().message.find("missing"), std::string::npos);
}

// The machine's own tree, as the program reads it: whatever it holds, the answer is one of
// the values the status defines.
TEST(SysfsPowerStatus, ReadsThisMachine) {
  // Without the class folder the query would be a failure, which is right but says nothing about
  // reading a real tree.
  if (!fs::exists(kSysfsPowerSupplyFolder)) GTEST_SKIP() << "no power-supply class on this machine";
  auto status = make_sysfs_power_status()->system_power_status();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->ACLineStatus == AC_LINE_OFFLINE || status->ACLineStatus == AC_LINE_ONLINE ||
              status->ACLineStatus == AC_LINE_UNKNOWN);
  // Capacities outside 0 to 100 are not counted, so the average stays in that range and 255 is the
  // only other value.
  EXPECT_TRUE(status->BatteryLifePercent <= 100 || status->BatteryLifePercent == BATTERY_PERCENTAGE_UNKNOWN);
}

}  // namespace
}  // namespace vt::platform
