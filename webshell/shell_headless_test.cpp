/*
 * Exercises the shell in headless mode, where windows, page calls and emitted events can be
 * inspected as plain state. Tests of windows, page calls and emits go through Fixture, which
 * starts a shell from headless_config(), records window events and turns a page call into a
 * returned Reply. Tests that need a setup hook, a refused configuration or a second launch call
 * Shell::create themselves. The configured window is not created at start, so a test that needs it
 * first looks up its record and passes it to create_window.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

#include "base/testing/temp_folder.h"
#include "webshell/shell.h"

namespace vt::webshell {
namespace {

using nlohmann::json;

const char kApp[] = "app://localhost";

// The minimum of 720 by 480 lies below the initial 960 by 640, which leaves room to try one size
// under the minimum and one above it.
WindowRecord main_record() {
  WindowRecord r;
  r.label = "main";
  r.page = "index.html";
  r.title = "Varnotek CDN";
  r.inner_size = {960, 640};
  r.min_inner_size = Size{720, 480};
  r.decorations = false;
  r.visible = false;
  r.create_at_start = false;
  return r;
}

ShellConfig headless_config() {
  ShellConfig config;
  config.identifier = "com.varnotek.cdn.desktop";
  config.product_name = "Varnotek CDN";
  config.version = "0.37.0";
  config.windows = {main_record()};
  // Main and send are the granted labels; tests use other labels, such as intruder, to show what
  // is refused without a grant.
  config.grants = {Grant{{"main", "send"}, {"app", "events", "window-queries", "window-actions"}, true}};
  config.mode = ShellMode::Headless;
  return config;
}

// The hooks capture this, so a Fixture must stay at one address while its shell lives. The shell
// is declared last and so destroyed first, while the events and the router that its hooks use
// still exist.
struct Fixture {
  std::vector<WindowEvent> events;
  WindowEventResult close_answer = WindowEventResult::Default;
  CommandRouter router;
  std::unique_ptr<Shell> shell;

  explicit Fixture(ShellConfig config = headless_config()) {
    ShellHooks hooks;
    hooks.commands = [this](Invocation inv, Responder r) { router(std::move(inv), std::move(r)); };
    hooks.window_events = [this](const WindowEvent& e) {
      events.push_back(e);
      // close_answer is read when the event arrives, so a test can change it between two close
      // requests on one shell.
      return e.kind == WindowEventKind::CloseRequested ? close_answer : WindowEventResult::Default;
    };
    auto started = Shell::create(std::move(config), std::move(hooks));
    // ASSERT_TRUE cannot be used in a constructor, so a failed start is recorded as a failure here
    // and leaves shell null.
    EXPECT_TRUE(started) << started.error().message;
    if (started) shell = std::move(started->shell);
  }

  Reply call(PageCall c) {
    std::optional<Reply> got;
    // The reply has to come before simulate_page_call returns, since got is a local captured by
    // reference and is read straight away. A missing reply fails the test and becomes a Reply that
    // is not ok, so the caller still has a value to check.
    shell->simulate_page_call(std::move(c), [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(got.has_value());
    return got.value_or(Reply{false, nullptr, "no answer"});
  }
};

TEST(HeadlessShell, WindowFromItsRecordStartsHiddenCentredAndKeepsItsMinimum) {
  Fixture f;
  ASSERT_TRUE(f.shell);
  EXPECT_TRUE(f.shell->window_labels().empty());  // not created by the shell itself
  const WindowRecord* record = f.shell->window_record("main");
  ASSERT_NE(record, nullptr);
  auto window = f.shell->create_window(*record);
  ASSERT_TRUE(window);
  auto state = window->state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->visible);
  EXPECT_EQ(state->inner_size, (Size{960, 640}));
  // These are the margins of a 960 by 640 window centred in an area of 1920 by 1040: (1920 - 960)
  // / 2 = 480 and (1040 - 640) / 2 = 200.
  EXPECT_EQ(state->outer_position, (Position{480, 200}));
  EXPECT_FALSE(state->decorated);

  ASSERT_TRUE(window->show());
  EXPECT_TRUE(window->state()->visible);
  EXPECT_TRUE(window->state()->focused);
  // Both sides are under the minimum, so each is raised to it and the call still succeeds; the
  // next size is above it and is kept as given.
  ASSERT_TRUE(window->set_inner_size({600, 400}));
  EXPECT_EQ(window->state()->inner_size, (Size{720, 480}));
  ASSERT_TRUE(window->set_inner_size({1000, 700}));
  EXPECT_EQ(window->state()->inner_size, (Size{1000, 700}));

  // show() accounts for the single event: creating the window and resizing it twice report nothing
  // to the hook.
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, WindowEventKind::Focused);
  EXPECT_FALSE(f.shell->create_window(*record));  // one window per label
}

TEST(HeadlessShell, CloseRequestCanBePreventedAndOtherwiseDestroys) {
  Fixture f;
  auto window = f.shell->create_window(*f.shell->window_record("main"));
  ASSERT_TRUE(window);
  f.close_answer = WindowEventResult::PreventDefault;
  ASSERT_TRUE(window->request_close());
  EXPECT_TRUE(f.shell->window("main").has_value());

  f.close_answer = WindowEventResult::Default;
  ASSERT_TRUE(window->request_close());
  EXPECT_FALSE(f.shell->window("main").has_value());
  // Two close requests and the final Destroyed make three; the lower bound leaves room for events
  // of other kinds.
  ASSERT_GE(f.events.size(), 3u);
  EXPECT_EQ(f.events.back().kind, WindowEventKind::Destroyed);
  // The handle outlives its window, and using it afterwards is an ordinary failure with a kind the
  // caller can test.
  auto gone = window->show();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, FailureKind::NotFound);
}

TEST(HeadlessShell, ProgramCommandsReachTheHandlerOnlyFromTheAppsOrigin) {
  Fixture f;
  f.router.add_sync("echo", {{"text", ArgType::String}}, [](const Invocation& inv) -> Result<json> {
    return json{{"text", inv.args["text"]}, {"window", inv.window}, {"origin", inv.origin}};
  });
  f.router.add_sync("boom", {}, [](const Invocation&) -> Result<json> {
    return fail("Нет связи с сервером", FailureKind::Network);
  });

  // False in the third field sends the name to the program's router; the grant test passes true
  // for the shell's own operations.
  Reply echoed = f.call({"main", kApp, false, "echo", {{"text", "привет"}}, {}});
  ASSERT_TRUE(echoed.ok) << echoed.error;
  EXPECT_EQ(echoed.value, (json{{"text", "привет"}, {"window", "main"}, {"origin", kApp}}));

  // Program commands are open to every window of ours, granted or not.
  EXPECT_TRUE(f.call({"someother", kApp, false, "echo", {{"text", "x"}}, {}}).ok);

  Reply boom = f.call({"main", kApp, false, "boom", json::object(), {}});
  EXPECT_FALSE(boom.ok);
  EXPECT_EQ(boom.error, "Нет связи с сервером");

  // Three separate reasons to refuse follow: a foreign origin, a command nobody registered, and a
  // number where echo declares a string.
  Reply remote = f.call({"main", "https://evil.example", false, "echo", {{"text", "x"}}, {}});
  EXPECT_FALSE(remote.ok);
  EXPECT_FALSE(f.call({"main", kApp, false, "nothing", json::object(), {}}).ok);
  EXPECT_FALSE(f.call({"main", kApp, false, "echo", {{"text", 5}}, {}}).ok);
}

TEST(HeadlessShell, ShellOperationsFollowTheGrant) {
  Fixture f;
  ASSERT_TRUE(f.shell->create_window(*f.shell->window_record("main")));
  // The second window copies the first one's record except for the label, so a different outcome
  // for the same operation comes from the label alone.
  WindowRecord other = main_record();
  other.label = "intruder";
  ASSERT_TRUE(f.shell->create_window(other));

  struct Case {
    std::string window;
    std::string origin;
    std::string op;
    json args;
    bool ok;
  };
  const Case cases[] = {
      {"main", kApp, "app:name", json::object(), true},
      {"main", kApp, "window:inner_size", json::object(), true},
      {"main", kApp, "window:minimize", json::object(), true},
      {"main", kApp, "window:painted", json::object(), true},
      {"intruder", kApp, "window:painted", json::object(), false},
      {"main", kApp, "event:listen", {{"event", "navigate"}}, true},
      {"main", kApp, "event:listen", json::object(), false},                 // no event name
      {"main", kApp, "event:listen", {{"event", "a b<script>"}}, false},     // not a name
      {"main", kApp, "window:hide", json::object(), false},                  // native only
      {"main", kApp, "window:set_size", {{"width", 1}, {"height", 1}}, false},
      {"main", "https://evil.example", "window:minimize", json::object(), false},
      {"intruder", kApp, "event:listen", {{"event", "navigate"}}, false},
      {"intruder", kApp, "window:close", json::object(), false},
  };
  // The rows run in order against one shell and their effects stay. The checks after the loop rely
  // on this: main was minimized and painted once by its permitted rows, while the refused rows
  // must have changed nothing.
  for (const auto& c : cases) {
    Reply r = f.call({c.window, c.origin, true, c.op, c.args, {}});
    EXPECT_EQ(r.ok, c.ok) << c.window << " " << c.op << " " << r.error;
  }
  EXPECT_EQ(f.call({"main", kApp, true, "app:name", json::object(), {}}).value, "Varnotek CDN");
  // Still the size from the record, so the refused window:set_size row had no effect.
  EXPECT_EQ(f.call({"main", kApp, true, "window:inner_size", json::object(), {}}).value,
            (json{{"width", 960}, {"height", 640}}));
  EXPECT_TRUE(f.shell->window("main")->state()->minimized);
  EXPECT_EQ(f.shell->window("main")->state()->paints, 1);
  EXPECT_EQ(f.shell->window("intruder")->state()->paints, 0);
  EXPECT_TRUE(f.shell->window("intruder").has_value());  // its close was refused
}

TEST(HeadlessShell, EmitsFromAnyThreadAreRecordedWithTheirTarget) {
  Fixture f;
  // The worker emits before a window exists, and both emits must still be recorded. Joining it
  // before the page call fixes the order checked below: two from the worker, then one from the
  // page.
  std::thread worker([&] {
    f.shell->emit_to("send", "send-progress", {{"done", 3}, {"total", 10}});
    f.shell->emit("account-changed", nullptr);
  });
  worker.join();
  ASSERT_TRUE(f.shell->create_window(*f.shell->window_record("main")));
  ASSERT_TRUE(f.call({"main", kApp, true, "event:emit_to",
                      {{"target", "send"}, {"event", "send-files"}, {"payload", {"a"}}}, {}})
                  .ok);

  auto emits = f.shell->recorded_emits();
  ASSERT_EQ(emits.size(), 3u);
  EXPECT_EQ(emits[0].target, "send");
  EXPECT_EQ(emits[0].event, "send-progress");
  EXPECT_EQ(emits[0].payload, (json{{"done", 3}, {"total", 10}}));
  EXPECT_EQ(emits[1].target, "");
  EXPECT_EQ(emits[1].event, "account-changed");
  EXPECT_EQ(emits[2].target, "send");
  // A braced list with one string becomes a JSON array, so the payload sent above is ["a"] and not
  // the bare string.
  EXPECT_EQ(emits[2].payload, json::array({"a"}));
}

TEST(HeadlessShell, RunCallsSetupThenWorkFromOtherThreadsUntilQuit) {
  ShellConfig config = headless_config();
  int setup_runs = 0;
  ShellHooks hooks;
  // Still null when the setup hook captures it by reference. That works because setup is called
  // from run(), after the started shell has been moved in here.
  std::unique_ptr<Shell> shell;
  std::thread::id loop_thread;
  hooks.setup = [&]() -> Status {
    ++setup_runs;
    if (auto w = shell->create_window(*shell->window_record("main")); !w) return w.error();
    // The task may be posted before or after the loop begins to turn, and it has to run in either
    // case, as nothing else ends this run.
    std::thread([&] {
      shell->run_on_main_thread([&] {
        // Stored before quit(), so the value is in place once run() has returned.
        loop_thread = std::this_thread::get_id();
        shell->quit();
      });
    }).detach();
    return ok();
  };
  auto started = Shell::create(config, std::move(hooks));
  ASSERT_TRUE(started);
  shell = std::move(started->shell);
  EXPECT_TRUE(shell->run());
  EXPECT_EQ(setup_runs, 1);
  EXPECT_EQ(loop_thread, std::this_thread::get_id());
  EXPECT_TRUE(shell->window("main").has_value());
}

TEST(HeadlessShell, FailingSetupEndsTheRunWithItsFailure) {
  ShellHooks hooks;
  hooks.setup = []() -> Status { return fail("Не удалось создать значок", FailureKind::Unavailable); };
  auto started = Shell::create(headless_config(), std::move(hooks));
  ASSERT_TRUE(started);
  // Nothing here calls quit(), so run() must return by itself when setup fails.
  Status ran = started->shell->run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "Не удалось создать значок");
}

TEST(HeadlessShell, BadConfigurationIsRefused) {
  ShellConfig twice = headless_config();
  // The same record twice gives two windows the label main, which would make lookups by label
  // ambiguous.
  twice.windows.push_back(main_record());
  EXPECT_FALSE(Shell::create(twice, {}));
  // Besides the established http and file, the list tries a capital letter, a space and a quote.
  for (const char* scheme : {"", "http", "file", "Bad", "a b", "x'y"}) {
    ShellConfig config = headless_config();
    config.page_scheme = scheme;
    EXPECT_FALSE(Shell::create(config, {})) << scheme;
  }
}

TEST(HeadlessShell, SecondLaunchThroughTheShellIsForwarded) {
  // Both launches get this folder, which is how the second finds the first. Declared first, it is
  // destroyed after the shells.
  vt::testing::TempFolder runtime{"vt-webshell"};
  std::vector<ForwardedLaunch> received;
  // Filled in once the first shell exists; the callback dereferences it, so no launch may be
  // delivered before then.
  Shell* first_shell = nullptr;
  std::thread::id callback_thread;
  SingleInstanceSetup first_setup{{{"vtcdn-desktop"}, "/"}, runtime.path(), [&](ForwardedLaunch l) {
                                    callback_thread = std::this_thread::get_id();
                                    received.push_back(std::move(l));
                                    first_shell->quit();
                                  }};
  auto first = Shell::create(headless_config(), {}, first_setup);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_FALSE(first->forwarded());
  first_shell = first->shell.get();

  SingleInstanceSetup second_setup{{{"vtcdn-desktop", "--share", "/tmp/a.txt"}, "/home"},
                                   runtime.path(), nullptr};
  auto second = Shell::create(headless_config(), {}, second_setup);
  ASSERT_TRUE(second) << second.error().message;
  // Both shells share this thread, so the second create has to return without waiting for the
  // callback, which is expected later from the first one's loop.
  EXPECT_TRUE(second->forwarded());

  // The hand-over reaches the first shell on its main loop; a guard ends a run that hangs.
  guint guard = g_timeout_add_seconds(
      10, [](gpointer shell) { static_cast<Shell*>(shell)->quit(); return G_SOURCE_REMOVE; },
      first_shell);
  ASSERT_TRUE(first_shell->run());
  // The timer holds a raw pointer to the first shell, and the default main context outlives this
  // test, so it must go before the shell does.
  g_source_remove(guard);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(callback_thread, std::this_thread::get_id());
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"vtcdn-desktop", "--share", "/tmp/a.txt"}));
  EXPECT_EQ(received[0].cwd, "/home");
}

}  // namespace
}  // namespace vt::webshell
