// The install job through the page command, on the headless shell, with the test package.
#include <climits>

#include "platform/file_version.h"
#include "setup/commands/setup_fixture_testing.h"

namespace vt::setup {
namespace {

using namespace testing_support;
using platform::Verb;

// Checks the progress of a job that needed one run: two fixed opening events, any number of ticks,
// two fixed closing events. A failed ASSERT leaves only this helper, not the test that called it.
void expect_events_of_one_success(const std::vector<std::pair<std::string, double>>& events) {
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], (std::pair<std::string, double>{"unpack", 4.0}));
  EXPECT_EQ(events[1], (std::pair<std::string, double>{"install", 12.0}));
  // Stops short of the last two events, so with exactly four events there are no ticks and the
  // body never runs.
  for (size_t i = 2; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "install");
    EXPECT_GE(events[i].second, 12.0);
    EXPECT_LT(events[i].second, 92.0);
  }
  EXPECT_EQ(events[events.size() - 2], (std::pair<std::string, double>{"finish", 96.0}));
  EXPECT_EQ(events.back(), (std::pair<std::string, double>{"done", 100.0}));
}

TEST(InstallCommand, InstallsPerUserIntoTheChosenFolderAndReportsEachStage) {
  SetupFixture f;
  const std::string folder = (f.sandbox.path() / "My Apps" / "Varnotek CDN").string();
  // The blanks around the folder are expected to be trimmed, while the one inside "My Apps" must
  // survive.
  auto reply = f.call("install", {{"dir", "  " + folder + " "}, {"autostart", true}, {"machine", false}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, folder + "/vtcdn-desktop");
  expect_events_of_one_success(f.progress());
  // The folder is one argument, last, blanks and all; per user no elevation.
  EXPECT_EQ(f.package_runs(), (std::vector<std::vector<std::string>>{{"/S", "/D=" + folder}}));
  ASSERT_EQ(f.starter.calls().size(), 1u);
  EXPECT_EQ(f.starter.calls()[0].verb, Verb::Open);
  EXPECT_TRUE(f.stopped.empty());  // nothing was installed before
  EXPECT_FALSE(f.work_folder_left());
  EXPECT_TRUE(fs::exists(f.autostart_folder / "com.varnotek.cdn.desktop.desktop"));
  // The whole job may ask for just one pause, of 350 ms.
  EXPECT_EQ(f.sleeper.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(350)}));
}

// Each wait of a run that finds the package still running is one tick; the clock moves with it.
TEST(InstallCommand, TicksFollowTheRunsClockAndStayBelow92) {
  SetupFixture f;
  f.starter.scripted_exit = 0;
  // With a scripted exit no program runs: the child reports itself as running 300 times and then
  // ends with 0. Each of those waits moves the clock by its time-out, so the ticks don't depend on
  // real time.
  f.starter.scripted_waits = 300;
  f.starter.on_wait = [&](std::chrono::milliseconds waited) { f.clock.advance(waited); };
  ::setenv("VT_TEST_PACKAGE_NOTHING", "1", 1);
  (void)f.call("install", {{"dir", nullptr}, {"autostart", true}, {"machine", true}});
  auto events = f.progress();
  // 302 is the unpack event, the first install event and one tick for each of the 300 waits.
  ASSERT_GE(events.size(), 302u);
  // An elevated run's first tick comes after its first 120 ms wait.
  EXPECT_NEAR(events[2].second, 13.90, 0.005);
  // Starts at 3 because each tick is compared with the one before it, and the first tick is
  // events[2].
  for (size_t i = 3; i < 302; ++i) {
    EXPECT_GT(events[i].second, events[i - 1].second);
    EXPECT_LT(events[i].second, 92.0);
  }
  // The expected values fit 12 + 80 * (1 - e^(-t/5)) with t in seconds: 0.12 s gives 13.90, 5 s
  // gives 62.57 and 10 s gives 81.17. Such a curve keeps rising towards 92 without reaching it.
  EXPECT_NEAR(install_percent(5), 62.57, 0.005);
  EXPECT_NEAR(install_percent(10), 81.17, 0.005);
}

TEST(InstallCommand, AVersionThatStaysWrongEndsLockedAfterThreeRuns) {
  SetupFixture f;
  ::setenv("VT_TEST_PACKAGE_VERSION", "0.37.1.0", 1);
  auto locked = f.call("install", {{"dir", nullptr}, {"autostart", true}, {"machine", false}});
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.error, "locked:0.37.1");
  EXPECT_EQ(f.package_runs().size(), 3u);
  const fs::path installed = f.data / "Varnotek CDN";
  // Two stops for three runs: nothing is installed before the first run, so only the two repeats
  // find copies to stop.
  EXPECT_EQ(f.stopped, (std::vector<fs::path>{installed, installed}));
  auto events = f.progress();
  EXPECT_EQ(events.back(), (std::pair<std::string, double>{"finish", 96.0}));
  // Each of the three runs reaches the finish stage, but none goes on to "done", so finish is also
  // the last event.
  EXPECT_EQ(std::count(events.begin(), events.end(), std::pair<std::string, double>{"finish", 96.0}), 3);
  EXPECT_FALSE(f.work_folder_left());

  // The fourth part is not compared; now an installation exists, whose copies are stopped first.
  ::setenv("VT_TEST_PACKAGE_VERSION", "0.37.0.9", 1);
  auto accepted = f.call("install", {{"dir", nullptr}, {"autostart", true}, {"machine", false}});
  ASSERT_TRUE(accepted.ok) << accepted.error;
  EXPECT_EQ(accepted.value, (installed / "vtcdn-desktop").string());
  // The list still holds the two stops of the locked job; the accepted one adds a single stop.
  EXPECT_EQ(f.stopped.size(), 3u);
}

TEST(InstallCommand, FailuresOfTheRunEndTheJobWithTheirCode) {
  struct Case {
    const char* what;
    bool machine;
    // Applied to a fresh fixture before the call. The environment variables steer the test
    // package, which really runs, while the starter's fields play a failure without running
    // anything.
    std::function<void(SetupFixture&)> arrange;
    std::string code;
    // Whether the job gets as far as "finish": expected only when the package ends well but leaves
    // nothing installed.
    bool finish_sent;
  };
  // INT_MIN has only the top bit set and must be shown unsigned, as 2147483648. A child ended by
  // signal 9 arrives as 128 + 9 and is reported like an ordinary exit code. A failed start is
  // reported with the system's text per user, but with the bare Windows code per machine.
  const Case cases[] = {
      {"exit code", false, [](SetupFixture&) { ::setenv("VT_TEST_PACKAGE_EXIT", "2", 1); }, "code:2", false},
      {"exit code 2^31", false, [](SetupFixture& f) { f.starter.scripted_exit = INT_MIN; }, "code:2147483648", false},
      {"ended by a signal", false, [](SetupFixture& f) { f.starter.scripted_exit = 128 + 9; }, "code:137", false},
      {"elevation declined", true, [](SetupFixture& f) { f.starter.decline_elevation = true; }, "uac", false},
      {"per-user start", false, [](SetupFixture& f) { f.starter.fail_start = 2; },
       "start:No such file or directory (os error 2)", false},
      {"per-machine start", true, [](SetupFixture& f) { f.starter.fail_start = 5; }, "start:5", false},
      {"wait", true, [](SetupFixture& f) { f.starter.fail_wait = ECHILD; }, "wait:No child processes (os error 10)", false},
      {"nothing installed", false, [](SetupFixture&) { ::setenv("VT_TEST_PACKAGE_NOTHING", "1", 1); }, "missing", true},
  };
  for (const auto& c : cases) {
    SetupFixture f;
    c.arrange(f);
    auto reply = f.call("install", {{"dir", nullptr}, {"autostart", false}, {"machine", c.machine}});
    EXPECT_FALSE(reply.ok) << c.what;
    EXPECT_EQ(reply.error, c.code) << c.what;
    auto events = f.progress();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.first == "finish"; }) > 0,
              c.finish_sent) << c.what;
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](auto& e) { return e.first == "done"; })) << c.what;
    EXPECT_FALSE(f.work_folder_left()) << c.what;
    // The fake logs a start before it decides to fail it, so there is a first call to look at even
    // where the start was refused.
    EXPECT_EQ(f.starter.calls().at(0).verb, c.machine ? Verb::RunAs : Verb::Open) << c.what;
  }
}

// A fork elsewhere can hold the freshly written package open for a moment (ETXTBSY at the
// start): the start is tried again for a second before it counts as failed.
TEST(InstallCommand, AStartThatFindsThePackageBusyIsTriedAgainForASecond) {
  SetupFixture briefly;
  briefly.starter.fail_start = platform::ERROR_SHARING_VIOLATION;
  // Three refused starts and the one that succeeds make the four calls expected below.
  briefly.starter.fail_start_times = 3;
  auto installed = briefly.call("install", {{"dir", nullptr}, {"autostart", false}, {"machine", false}});
  EXPECT_TRUE(installed.ok) << installed.error;
  EXPECT_EQ(briefly.starter.calls().size(), 4u);

  SetupFixture always;
  // fail_start_times stays 0, which makes every start fail, so the job has to give up by itself.
  always.starter.fail_start = platform::ERROR_SHARING_VIOLATION;
  auto refused = always.call("install", {{"dir", nullptr}, {"autostart", false}, {"machine", false}});
  EXPECT_FALSE(refused.ok);
  // The fake turns a sharing violation into the text of ETXTBSY, and the job must pass that text
  // on.
  EXPECT_EQ(refused.error, "start:" + platform::os_error_text(ETXTBSY));
  // Only a lower bound: the job must try more often than the brief case needed, but the exact
  // number is left open.
  EXPECT_GT(always.starter.calls().size(), 4u);
  EXPECT_FALSE(always.work_folder_left());
}

TEST(InstallCommand, AnExistingInstallationFixesScopeAndFolder) {
  SetupFixture f;
  // This first job must succeed, as it creates the per-user installation that the second one has
  // to find.
  ASSERT_TRUE(f.call("install", {{"dir", nullptr}, {"autostart", true}, {"machine", false}}).ok);
  const fs::path installed = f.data / "Varnotek CDN";

  // The page asks per machine into another folder: the per-user installation wins, no "/D=".
  auto again = f.call("install", {{"dir", "/elsewhere"}, {"autostart", true}, {"machine", true}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value, (installed / "vtcdn-desktop").string());
  EXPECT_EQ(f.package_runs().back(), (std::vector<std::string>{"/S"}));
  EXPECT_EQ(f.starter.calls().back().verb, Verb::Open);
  // One stop in total: the first job had nothing to stop, the second stops the copies of the
  // first.
  EXPECT_EQ(f.stopped, (std::vector<fs::path>{installed}));

  SetupFixture blank;
  // An empty folder, one of blanks only and null all count as no choice, so the package gets no
  // "/D=" argument.
  for (const json& dir : {json(""), json(" \t"), json(nullptr)}) {
    (void)blank.call("install", {{"dir", dir}, {"autostart", true}, {"machine", false}});
    EXPECT_EQ(blank.package_runs().back(), (std::vector<std::string>{"/S"})) << dir;
  }
}

// Outside update mode the job sets the client's autostart as chosen; an update leaves it.
TEST(InstallCommand, AutostartFollowsTheSwitchOutsideUpdateMode) {
  struct Case {
    bool was_on, autostart, update;
    bool on_after;
  };
  // Without an update the result equals the switch; with one it equals the earlier state. In both
  // update rows the switch says the opposite of that state, so a job that applied it would be
  // noticed.
  const Case cases[] = {{false, true, false, true},  {true, false, false, false},
                        {true, false, true, true},   {false, true, true, false}};
  for (const auto& c : cases) {
    SetupFixture f;
    const std::string program = (f.data / "Varnotek CDN" / "vtcdn-desktop").string();
    // Built on the fixture's registry and autostart folder with the path the program is installed
    // to, so it can set the state beforehand and read what the job left.
    auto autostart = webshell::make_autostart(*f.registry, {program, f.autostart_folder.string()});
    if (c.was_on) ASSERT_TRUE(autostart->enable());
    if (c.update) f.command_line.push_back("/update");
    auto reply = f.call("install", {{"dir", nullptr}, {"autostart", c.autostart}, {"machine", false}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(*autostart->is_enabled(), c.on_after) << c.was_on << c.autostart << c.update;
    EXPECT_EQ(f.package_runs().back(), c.update ? (std::vector<std::string>{"/S", "/UPDATE"})
                                                : (std::vector<std::string>{"/S"}));
  }
}

TEST(InstallCommand, ASecondInstallWhileOneRunsIsRefused) {
  SetupFixture f;
  ::setenv("VT_TEST_PACKAGE_SLEEP_MS", "400", 1);
  // launch::async forces a thread of its own; a deferred call would not start before get(), and
  // the second install would find nothing running.
  auto first = std::async(std::launch::async, [&] {
    return f.call("install", {{"dir", nullptr}, {"autostart", true}, {"machine", false}});
  });
  // Waits up to about a second for the first job's first event, so that the second call meets a
  // job already under way. The package's 400 ms sleep keeps it running long enough.
  for (int i = 0; i < 200 && f.progress().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = f.call("install", {{"dir", nullptr}, {"autostart", true}, {"machine", false}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, "busy");
  EXPECT_TRUE(first.get().ok);
  // Called after get() has seen the first job end, this shows that the refusal lasts only as long
  // as a job runs.
  EXPECT_TRUE(f.call("install", {{"dir", nullptr}, {"autostart", true}, {"machine", false}}).ok);
}

}  // namespace
}  // namespace vt::setup
