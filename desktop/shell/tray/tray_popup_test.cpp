/*
 * Checks the right-click popup of the notification area from click to action. A right click
 * released over the icon stores its position and creates the "traymenu" window or tells its page
 * to reopen; the page then reports its size, and the fit places, shows and focuses the window near
 * the stored point. An entry chosen in the popup hides it before anything else runs. The click
 * position and the instant of the last hide are process-wide, so tests set or reset them before
 * relying on them.
 */
#include "desktop/shell/tray/tray_popup.h"

#include <cmath>
#include <limits>
#include <map>

#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/shell/tray/tray_test_fixture.h"
#include "desktop/shell/tray/tray_windows_fake.h"

namespace vt::shell {
namespace {

using namespace std::chrono_literals;
using testing::Emitted;
using webshell::Monitor;
using webshell::Rect;
using webshell::TrayButton;
using webshell::TrayButtonState;
using webshell::TrayEvent;

// The work area shares the monitor's left edge and width, so this describes taskbars at the top or
// bottom only. `work_top` is an absolute coordinate and not an offset from `y`.
Monitor monitor(int x, int y, int w, int h, int work_top, int work_height, double scale = 1) {
  return {"m", {{x, y}, {w, h}}, {{x, work_top}, {w, work_height}}, scale};
}

// Adds fake windows and a popup whose actions are all unfilled; a test fills in those it needs.
class TrayPopupTest : public testing::TrayTest {
 protected:
  // The hidden instant outlives a test. Without this reset, a hide noted by an earlier test could
  // hold back the first right click here.
  TrayPopupTest() { core::set_tray_hidden_at(SteadyTime{}); }
  // Only the release opens the popup, hence the default state.
  void right_click(double x, double y, TrayButtonState state = TrayButtonState::Up) {
    on_tray_click(popup, clock, TrayEvent{TrayButton::Right, state, x, y});
  }
  // Declared before `popup`, which works through it: members are built in order and destroyed in
  // reverse, so the windows outlive the popup.
  FakeTrayWindows windows;
  TrayPopup popup{app, windows, {}};
};

TEST_F(TrayPopupTest, RightClickCreatesThePopupOnceAndThenReopensIt) {
  // An hour takes the clock well past the zero hidden instant, so the 300 ms hold-back after a
  // hide plays no part here.
  clock.advance(1h);
  // A marker position: the three ignored clicks below have other coordinates, so any of them that
  // stored its point would show.
  set_tray_click_pos({7, 7});
  right_click(100, 200, TrayButtonState::Down);
  on_tray_click(popup, clock, TrayEvent{TrayButton::Middle, TrayButtonState::Up, 1, 1});
  on_tray_click(popup, clock, TrayEvent{TrayButton::Right, TrayButtonState::DoubleClick, 1, 1});
  EXPECT_TRUE(windows.calls.empty());
  EXPECT_EQ(tray_click_pos()->x, 7);

  right_click(100, 200);
  // Fatal on failure, because the next line indexes the first record.
  ASSERT_EQ(windows.created.size(), 1u);
  const webshell::WindowRecord& r = windows.created[0];
  EXPECT_EQ(r.label, "traymenu");
  EXPECT_EQ(r.page, "tray.html");
  EXPECT_EQ(r.inner_size, (webshell::Size{280, 320}));
  EXPECT_FALSE(r.resizable || r.maximizable || r.decorations || r.visible);
  EXPECT_TRUE(r.always_on_top && r.skip_taskbar && r.shadow);
  EXPECT_EQ(tray_click_pos()->x, 100);
  EXPECT_TRUE(emitted.empty()) << "a new popup's page opens itself at load";

  // The window exists now, so the click may not create a second one; it sends "tray-open" to the
  // page that is already loaded and stores the new point.
  right_click(300, 400);
  EXPECT_EQ(windows.created.size(), 1u);
  EXPECT_EQ(emitted, (std::vector<Emitted>{{"traymenu", "tray-open", nullptr}}));
  EXPECT_EQ(tray_click_pos()->y, 400);

  on_tray_click(popup, clock, TrayEvent{TrayButton::Left, TrayButtonState::Up, 1, 1});
  EXPECT_EQ(shown_main, 1);
}

TEST_F(TrayPopupTest, AFailedCreationIsLogged) {
  clock.advance(1h);
  // The click handler returns nothing to the caller, so the log is the place where the failure can
  // be seen.
  windows.fail_create = fail("no display", FailureKind::Other);
  right_click(10, 10);
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{"no display"});
}

TEST_F(TrayPopupTest, TheClickThatHidThePopupDoesNotOpenItAgain) {
  clock.advance(1h);
  // The instant is noted only for a popup that was visible. The entry also means an accepted click
  // would emit "tray-open" rather than create a window, which is what the checks on `emitted` rely
  // on.
  windows.windows["traymenu"].visible = true;
  hide_tray_window(popup, clock, "traymenu");
  clock.advance(299ms);
  right_click(5, 5);
  EXPECT_TRUE(emitted.empty());
  // One nanosecond short of 300 ms. A comparison that first rounded to the nearest millisecond
  // would see 300 and wrongly open the popup.
  core::set_tray_hidden_at(clock.steady_now() - 299'999'999ns);
  right_click(5, 5);
  EXPECT_TRUE(emitted.empty());
  // The limit itself is outside the hold-back: exactly 300 ms after the hide the click opens
  // again.
  core::set_tray_hidden_at(clock.steady_now() - 300ms);
  right_click(5, 5);
  EXPECT_EQ(emitted.size(), 1u);

  // An instant in the future counts as none elapsed.
  core::set_tray_hidden_at(clock.steady_now() + 10s);
  right_click(5, 5);
  EXPECT_EQ(emitted.size(), 1u);
  // A left click is never held back.
  on_tray_click(popup, clock, TrayEvent{TrayButton::Left, TrayButtonState::Up, 1, 1});
  EXPECT_EQ(shown_main, 1);
}

TEST_F(TrayPopupTest, HidingNotesTheInstantOnlyWhenThePopupWasVisible) {
  clock.advance(1h);
  // Hiding a hidden popup must not start the hold-back, or the next right click would be swallowed
  // for no reason.
  windows.windows["traymenu"].visible = false;
  hide_tray_window(popup, clock, "traymenu");
  EXPECT_EQ(core::tray_hidden_at(), SteadyTime{});
  // When visibility cannot be determined, the popup counts as not visible: no instant is noted,
  // but the window is still told to hide.
  windows.fail_visible = fail("gone", FailureKind::NotFound);
  hide_tray_window(popup, clock, "traymenu");
  EXPECT_EQ(core::tray_hidden_at(), SteadyTime{});
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"hide", "hide"}));
}

TEST(TrayPlacement, NextToThePointInsideTheWorkArea) {
  const auto inf = std::numeric_limits<double>::infinity();
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  // 1920 × 1080 with a 40 px taskbar at the bottom; the same with the taskbar on top.
  const Monitor bottom = monitor(0, 0, 1920, 1080, 0, 1040);
  // The work area runs from 40 to 1080, so a popup that would rise above the taskbar is pushed
  // down to y = 40.
  const Monitor top = monitor(0, 0, 1920, 1080, 40, 1040);
  // The click and the expected rectangle are in physical pixels, the width and height in the
  // page's logical ones. At scale 1.5, 280 × 313.5 becomes 420 × 471, the height of 470.25 being
  // rounded up; the click stays at (1000, 1060), which gives the top edge 1060 - 471 = 589.
  struct Case {
    const char* what;
    TrayPoint click;
    std::optional<Monitor> screen;
    double width, height;
    Rect expected;
  };
  // The popup's lower left corner starts at the click and is then moved into the work area. For
  // the click (1900, 1060), 1900 + 280 passes the right edge 1920, so x becomes 1900 - 280 = 1620;
  // the top edge 1060 - 300 = 760 would reach into the taskbar, so y becomes 1040 - 300 = 740. A
  // popup wider than the work area starts at its left edge and keeps its width.
  const Case cases[] = {
      {"usual: above and right of the point", {1500, 1030}, bottom, 280, 300, {{1500, 730}, {280, 300}}},
      {"on the taskbar: kept above it", {1500, 1060}, bottom, 280, 300, {{1500, 740}, {280, 300}}},
      {"right edge: to the left", {1900, 1060}, bottom, 280, 300, {{1620, 740}, {280, 300}}},
      {"taskbar on top: below the point", {1900, 20}, top, 280, 300, {{1620, 40}, {280, 300}}},
      {"150 %", {1000, 1060}, monitor(0, 0, 2880, 1620, 0, 1560, 1.5), 280, 313.5, {{1000, 589}, {420, 471}}},
      {"wider than the work area", {100, 1000}, bottom, 2500, 300, {{0, 700}, {2500, 300}}},
      {"no monitor", {50.5, 900.4}, std::nullopt, 280, 300, {{51, 600}, {280, 300}}},
      {"halves away from zero", {-0.5, 600}, std::nullopt, 10, 10, {{0, 590}, {10, 10}}},
      {"second monitor to the right", {2000, 1060}, monitor(1920, 0, 1920, 1080, 0, 1040), 280, 300,
       {{2000, 740}, {280, 300}}},
      {"NaN and infinities saturate", {nan, inf}, std::nullopt, nan, inf, {{0, 0}, {0, 2147483647}}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_tray_popup(c.click, c.screen, c.width, c.height), c.expected) << c.what;
}

TEST_F(TrayPopupTest, FitPlacesShowsAndFocusesOnTheMonitorOfTheClick) {
  windows.windows["traymenu"] = {};
  // A point far outside both screens, so that the lookup by click finds none.
  set_tray_click_pos({-1e9, -1e9});
  // A click on no monitor: the one holding the window (the last) decides.
  windows.screens = {monitor(0, 0, 1920, 1080, 0, 1040), monitor(1920, 0, 1280, 1024, 0, 1000, 2)};
  tray_fit(popup, "traymenu", 100, 100);
  // The second screen's scale of 2 doubles the 100 × 100 page; the first screen would have left it
  // unchanged.
  EXPECT_EQ(windows.windows["traymenu"].size, (webshell::Size{200, 200}));

  windows.calls.clear();
  // This point lies on the first screen, so its scale of 1 now applies, although the window is
  // still held by the second.
  set_tray_click_pos({1900, 1060});
  tray_fit(popup, "traymenu", 280, 300);
  // The order matters: a window shown before it is placed and sized would be seen jumping from its
  // old spot.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"position", "size", "show", "focus"}));
  EXPECT_EQ(windows.windows["traymenu"].position, (webshell::Position{1620, 740}));
  EXPECT_EQ(windows.windows["traymenu"].size, (webshell::Size{280, 300}));
  EXPECT_TRUE(windows.windows["traymenu"].visible);
}

TEST_F(TrayPopupTest, FitBeforeAnyRightClickLeavesTheWindowHidden) {
  // Earlier tests leave a click position behind, and with one the fit would show the window.
  reset_tray_click_pos();
  windows.windows["traymenu"] = {};
  tray_fit(popup, "traymenu", 280, 300);
  EXPECT_TRUE(windows.calls.empty());
  EXPECT_FALSE(windows.windows["traymenu"].visible);
}

TEST_F(TrayPopupTest, InfoWithOneAccountTwoAccountsAndThePause) {
  save([](core::Settings& s) {
    // A single account with a label of its own; its folder differs from the label, so the check on
    // "account" tells which of the two is shown.
    s.accounts = {{"default", "Работа", "https://api", "/home/u/Varnotek CDN", {}}};
    s.active = "default";
  });
  auto model = tray_info(app);
  EXPECT_EQ(model["status"], "Не выполнен вход");
  EXPECT_EQ(model["kind"], "off");
  EXPECT_EQ(model["account"], "Работа");
  // With one account there is nothing to switch to, so the list stays empty instead of holding a
  // lone entry.
  EXPECT_TRUE(model["accounts"].empty());
  std::vector<std::string> keys;
  for (auto& [key, value] : model.items()) keys.push_back(key);
  // The order is part of the check. It is not alphabetical, so the model has to keep its members
  // as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "kind", "account", "actions", "accounts", "footer"}));
  EXPECT_EQ(model["actions"].dump(),
            R"([{"id":"open","label":"Открыть Varnotek CDN","icon":"overview","current":false},)"
            R"({"id":"folder","label":"Открыть папку","icon":"folder","current":false},)"
            R"({"id":"now","label":"Проверить изменения","icon":"refresh","current":false},)"
            R"({"id":"pause","label":"Приостановить синхронизацию","icon":"pause","current":false},)"
            R"({"id":"shot","label":"Сделать скриншот","icon":"camera","current":false},)"
            R"({"id":"upload","label":"Загрузить файлы…","icon":"upload","current":false}])");
  EXPECT_EQ(model["footer"].dump(),
            R"([{"id":"about","label":"О приложении","icon":"info","current":false},)"
            R"({"id":"quit","label":"Выход","icon":"power","current":false}])");

  save([](core::Settings& s) {
    // The label is empty, so the folder path has to serve as the account's name, both in the
    // heading and in the list.
    s.accounts.push_back({"b7", "", "https://api", "/home/u/Второй", {}});
    s.active = "b7";
    s.sync_folder = "/home/u/Второй";
    s.paused = true;
  });
  model = tray_info(app);
  EXPECT_EQ(model["account"], "/home/u/Второй");
  // Entry ids are "acc:" plus the account id. The active account shows its bare name with a check
  // mark; the others are worded as a switch.
  EXPECT_EQ(model["accounts"].dump(),
            R"([{"id":"acc:default","label":"Переключиться на «Работа»","icon":"user","current":false},)"
            R"({"id":"acc:b7","label":"/home/u/Второй","icon":"check","current":true}])");
  // The entry keeps its id and its place at index 3; only the label and icon follow the pause
  // setting.
  EXPECT_EQ(model["actions"][3]["label"], "Продолжить синхронизацию");
  EXPECT_EQ(model["actions"][3]["icon"], "play");
}

TEST_F(TrayPopupTest, InfoWithUnreadableSettings) {
  std::filesystem::create_directories(*folders.roaming / "com.varnotek.cdn.desktop");
  // An unfinished array, so parsing fails. The folder is created first because opening a stream
  // does not create directories.
  std::ofstream(*folders.roaming / "com.varnotek.cdn.desktop" / "settings.json") << "[";
  auto model = tray_info(app);
  EXPECT_EQ(model["account"], "");
  EXPECT_TRUE(model["accounts"].empty());
  // The menu must stay usable without settings: the account is blank, but all six actions are
  // offered.
  EXPECT_EQ(model["actions"].size(), 6u);
}

TEST_F(TrayPopupTest, EachActionHidesThePopupFirst) {
  std::vector<std::string> done;
  popup.actions.open_folder = [&]() -> Status { done.push_back("folder"); return fail("no manager", FailureKind::Other); };
  popup.actions.set_paused = [&](bool paused) -> Status {
    done.push_back(paused ? "pause" : "resume");
    // The setting really changes, so the second "pause" case finds it on and asks for a resume.
    save([paused](core::Settings& s) { s.paused = paused; });
    return ok();
  };
  popup.actions.start_screenshot = [&] { done.push_back("shot"); };
  popup.actions.schedule_send_window = [&] { done.push_back("upload"); };
  popup.actions.quit = [&] { done.push_back("quit"); };
  struct Case {
    std::string id;
    std::vector<std::string> done;
  };
  // Order matters for the two "pause" cases, which depend on each other through the saved setting.
  // Ids are case-sensitive: "Quit" does nothing. "open" has no callback here and is counted
  // through `shown_main` below.
  const Case cases[] = {{"folder", {"folder"}}, {"pause", {"pause"}},  {"pause", {"resume"}},
                        {"shot", {"shot"}},     {"upload", {"upload"}}, {"quit", {"quit"}},
                        {"Quit", {}},           {"", {}},               {"open", {}}};
  for (const Case& c : cases) {
    done.clear();
    windows.calls.clear();
    windows.windows["traymenu"].visible = true;
    tray_do(popup, "traymenu", c.id);
    EXPECT_EQ(done, c.done) << c.id;
    // Unknown and empty ids hide the popup too, so there is a first call in each case.
    EXPECT_EQ(windows.calls.front(), "hide") << c.id;
  }
  // Of all the cases only "open" brings up the main window.
  EXPECT_EQ(shown_main, 1);
  EXPECT_TRUE(log_texts("error").empty()) << "a failing folder opener is ignored";

  tray_do(popup, "traymenu", "now");
  EXPECT_TRUE(sync::WAKE.load());

  tray_do(popup, "traymenu", "about");
  EXPECT_EQ(shown_main, 2);
  EXPECT_EQ(emitted.back(), (Emitted{"main", "navigate", "about"}));
}

TEST_F(TrayPopupTest, UnfilledActionsAndAFailingPauseAreLogged) {
  // Neither callback is filled, so each id logs its own message instead of calling an empty
  // function.
  for (const char* id : {"shot", "upload"}) tray_do(popup, "traymenu", id);
  EXPECT_EQ(log_texts("error"),
            (std::vector<std::string>{"Не встроено: Загрузить файлы…", "Не встроено: Сделать скриншот"}))
      << "newest first";
  core::clear_log();
  popup.actions.set_paused = [](bool) -> Status { return fail("Нет доступа к файлу настроек", FailureKind::Io); };
  tray_do(popup, "traymenu", "pause");
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{"Нет доступа к файлу настроек"});
}

TEST_F(TrayPopupTest, AnAccountEntrySwitchesOffTheMainThreadAndAnEmptyIdIsLogged) {
  // Removing the prefix leaves an empty account id, which still goes through the switch and fails
  // there.
  tray_do(popup, "traymenu", "acc:");
  // The switch runs on the blocking pool; an empty id is no account.
  for (int i = 0; i < 2000 && log_texts("error").empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{"Аккаунт не найден"});
}

}  // namespace
}  // namespace vt::shell
