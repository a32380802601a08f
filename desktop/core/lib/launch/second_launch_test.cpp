/*
 * Drives the launch routing, the launch queue and the window events with recorders and a fake
 * clock instead of a real shell. The fixture turns actions, window shows and emitted events into
 * lines of one list, so a test compares both what happened and in what order. The pending page
 * request and the tray hide time are process-wide and outlive a single test.
 */
#include "desktop/core/lib/launch/second_launch.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/lib/launch/setup_hook.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::core {
namespace {

// Records what a forwarded launch sets going, as one line per action.
struct Recorder {
  std::vector<std::string> done;
  VerbActions actions() {
    // The initialisers follow the member order of VerbActions: link copies, upload, QR. The
    // callbacks point at this recorder, which must outlive them.
    return {[this](LinkCopyRequest r) { done.push_back("link " + std::to_string(r.mode) + " " + r.path); },
            [this](const std::string& p) { done.push_back("upload " + p); },
            [this](const std::string& p) { done.push_back("qr " + p); }};
  }
};

class SecondLaunch : public ::testing::Test {
 protected:
  SecondLaunch() : keys(credentials, clock), app(folders, keys) {
    app.show_main = [this] { recorder.done.push_back("show"); };
    app.emit_to = [this](const std::string& window, const std::string& event, const nlohmann::json&) {
      recorder.done.push_back("emit " + window + " " + event);
    };
  }
  // The declaration order matters: keys is built from credentials and clock, and app from folders
  // and keys, and C++ initialises members in this order.
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  KeyStore keys;
  App app;
  Recorder recorder;
};

TEST_F(SecondLaunch, FirstApplicableVerbOnly) {
  struct Case {
    Arguments args;
    std::vector<std::string> done;
  };
  // In the fifth case "--upload" is the last argument and has no value after it, so the search
  // goes on and "--qr" acts. The "--copy-thumb 99999" cases yield no link request and end like a
  // launch without a verb. "--autostart" matters only there: with "--versions" the page request
  // returns first, and the window is shown regardless.
  const Case cases[] = {
      {{"p"}, {"show"}},
      {{"p", "--autostart"}, {}},
      {{"p", "--copy-link", "/s/a", "--share", "/s/b"}, {"link 0 /s/a"}},
      {{"p", "--upload", "/s/a", "--qr", "/s/b"}, {"upload /s/a"}},
      {{"p", "--qr", "/s/b", "--upload"}, {"qr /s/b"}},
      {{"p", "--copy-thumb", "99999", "/s/a"}, {"show"}},
      {{"p", "--copy-thumb", "99999", "/s/a", "--autostart"}, {}},
      {{"p", "--share", "/s/a"}, {"show", "emit main open-file"}},
      {{"p", "--versions", "/s/a", "--autostart"}, {"show", "emit main open-file"}},
  };
  for (const auto& c : cases) {
    recorder.done.clear();
    on_second_instance(app, recorder.actions(), c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // The joined arguments name the failing case in the output.
    EXPECT_EQ(recorder.done, c.done) << shown;
  }
}

// There is one slot for a pending page request, not a queue: the second launch overwrites "/s/a"
// with "/s/b", and taking the request empties the slot.
TEST_F(SecondLaunch, LaterPageRequestReplacesAnUntakenOne) {
  on_second_instance(app, recorder.actions(), {"p", "--share", "/s/a"});
  on_second_instance(app, recorder.actions(), {"p", "--versions", "/s/b"});
  EXPECT_EQ(take_pending_open(), (PendingOpen{"versions", "/s/b"}));
  EXPECT_EQ(take_pending_open(), std::nullopt);
}

TEST_F(SecondLaunch, ShowQrShowsMainFirst) {
  emit_show_qr(app);
  EXPECT_EQ(recorder.done, (std::vector<std::string>{"show", "emit main show-qr"}));
}

TEST_F(SecondLaunch, LaunchesBeforeTheSetupHookWaitForIt) {
  SecondLaunchQueue queue([this](const Arguments& args) { on_second_instance(app, recorder.actions(), args); });
  queue.arrive({"p"});
  queue.arrive({"p", "--upload", "/s/a"});
  // Nothing may have acted yet, not even the plain launch that would just show the window.
  EXPECT_TRUE(recorder.done.empty());

  queue.setup_done();
  EXPECT_EQ(recorder.done, (std::vector<std::string>{"show", "upload /s/a"}));
  queue.arrive({"p", "--qr", "/s/b"});
  EXPECT_EQ(recorder.done.back(), "qr /s/b");

  // ready_ is already set, so the second call returns at once and the count stays at three: show,
  // upload, qr.
  queue.setup_done();  // once is enough
  EXPECT_EQ(recorder.done.size(), 3u);
}

TEST(SecondLaunchQueueOrder, ALaunchDuringTheCatchUpJoinsTheEndOfTheLine) {
  std::vector<std::string> acted;
  // The callback needs the queue that is being built around it, so it goes through a pointer that
  // is filled in before the first launch arrives.
  SecondLaunchQueue* self = nullptr;
  SecondLaunchQueue queue([&](const Arguments& args) {
    acted.push_back(args.at(1));
    if (args.at(1) == "first") self->arrive({"p", "third"});  // the action ran the main loop
  });
  self = &queue;
  queue.arrive({"p", "first"});
  queue.arrive({"p", "second"});
  queue.setup_done();
  // "third" arrives while "first" is acting. ready_ is still false then, so it is appended behind
  // "second", and the same loop picks it up before it ends.
  EXPECT_EQ(acted, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(WindowEvents, CloseHidesMainAndTrayOnly) {
  FakeClock clock;
  std::vector<std::string> hidden;
  WindowOps ops{[&](const std::string& l) -> Status {
                  hidden.push_back(l);
                  // The result of hide is dropped, so on_window_event still answers true and the
                  // shell does not carry out the close.
                  return fail("gone");  // a failure to hide changes nothing
                },
                [](const std::string&) -> Result<bool> { return true; }};
  EXPECT_TRUE(on_window_event(ops, clock, "main", WindowEventType::CloseRequested));
  EXPECT_TRUE(on_window_event(ops, clock, "traymenu", WindowEventType::CloseRequested));
  EXPECT_FALSE(on_window_event(ops, clock, "send", WindowEventType::CloseRequested));
  EXPECT_FALSE(on_window_event(ops, clock, "shot", WindowEventType::CloseRequested));
  EXPECT_FALSE(on_window_event(ops, clock, "main", WindowEventType::FocusLost));
  EXPECT_EQ(hidden, (std::vector<std::string>{"main", "traymenu"}));
  // Closing the popup hides it without noting a time; that belongs to the loss of focus. The value
  // is process-wide, so this also relies on no earlier test having noted one.
  EXPECT_EQ(tray_hidden_at(), std::nullopt);
}

TEST(WindowEvents, TrayPopupHidesOnFocusLossAndNotesOnlyAVisibleOne) {
  FakeClock clock;
  int hides = 0;
  // Holds the answer is_visible will give; it must be set before an event that asks for it, since
  // the callback dereferences it.
  std::optional<Result<bool>> visible;
  WindowOps ops{[&](const std::string&) -> Status {
                  ++hides;
                  return ok();
                },
                [&](const std::string&) -> Result<bool> { return *visible; }};

  visible = true;
  EXPECT_FALSE(on_window_event(ops, clock, "traymenu", WindowEventType::FocusLost));
  auto first = tray_hidden_at();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, clock.steady_now());

  // The clock moves on so that a time noted by mistake would differ from the first one.
  clock.advance(std::chrono::seconds(5));
  visible = false;
  on_window_event(ops, clock, "traymenu", WindowEventType::FocusLost);
  visible = Result<bool>(fail("no answer"));
  on_window_event(ops, clock, "traymenu", WindowEventType::FocusLost);
  on_window_event(ops, clock, "traymenu", WindowEventType::FocusGained);
  // A hidden popup and a failed visibility query both leave the noted time alone, yet hide still
  // runs for each of the three focus losses. Gaining the focus does nothing.
  EXPECT_EQ(tray_hidden_at(), first);
  EXPECT_EQ(hides, 3);
}

}  // namespace
}  // namespace vt::core
