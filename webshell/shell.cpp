/*
 * Runs the application shell: windows through a Backend, a GLib main loop, and calls from pages. A
 * page call enters at on_page_call, is checked by origin or grants, and goes either to the
 * program's command handler or to perform, which answers the built-in operations. Events go
 * through emit, which queues delivery to the windows whose pages listen. Shell and Window are thin
 * fronts over Shell::Impl, which holds the configuration, hooks, backend and subscriptions. Queued
 * work waits until the main loop turns, which run() sees to.
 */
#include "webshell/shell.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/translate.h"
#include "webshell/backend.h"

namespace vt::webshell {
namespace {

using nlohmann::json;

std::string to_json_text(const json& value) {
  // Invalid UTF-8 in a payload must not abort the program: it is replaced, not thrown.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Accepts 1 to 200 bytes of letters, digits and the five marks below: "chat:new/1" passes, "chat
// new" fails on the space. The lambda takes unsigned char because isalnum is undefined for
// negative values.
bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/' || c == '.';
  });
}

Failure bad_event_name(const std::string& name) {
  return fail(tr("Недопустимое имя события: {name}", {{"name", name}}),
              FailureKind::InvalidArgument);
}

json to_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }
json to_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
// The page sees camelCase keys, workArea and scaleFactor, unlike the C++ fields they come from.
json to_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", to_json(m.area.position)},
          {"size", to_json(m.area.size)},
          {"workArea", {{"position", to_json(m.work_area.position)}, {"size", to_json(m.work_area.size)}}},
          {"scaleFactor", m.scale}};
}

gboolean run_queued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes it run once; GLib then calls free_queued on the same closure.
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes, whether or not it ran, so run_queued must not delete the
// closure itself.
void free_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

Failure window_not_found(const std::string& label) {
  return fail(tr("Окно {label} не найдено", {{"label", label}}), FailureKind::NotFound);
}

// The state behind Shell, and the ShellCore that the backend is built on and calls back into. It
// lives on the heap at a fixed address, because both the backend and self_ refer to it.
struct Shell::Impl final : ShellCore {
  ShellConfig config_;
  ShellHooks hooks_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<SingleInstance> instance_;
  GMainLoop* loop_ = nullptr;
  // Cleared when the shell goes, so work still queued for the loop does nothing.
  std::shared_ptr<std::atomic<Impl*>> self_ = std::make_shared<std::atomic<Impl*>>(this);
  // Window label, then event name, then how many listeners the page has for it.
  std::map<std::string, std::map<std::string, int>> subscriptions_;  // main thread only
  // emit records on whichever thread calls it, so emits_ needs a lock even though delivery happens
  // on the main loop.
  mutable std::mutex emits_mutex_;
  std::vector<RecordedEmit> emits_;  // headless only

  ~Impl() override {
    // The order matters. Queued work is cut off first. The backend is then dropped by hand,
    // because the default member order would destroy subscriptions_ before it, and callbacks such
    // as on_window_event still use that map.
    self_->store(nullptr);
    instance_.reset();
    backend_.reset();
    if (loop_) g_main_loop_unref(loop_);
  }

  const ShellConfig& config() const override { return config_; }
  const std::map<std::string, SchemeHandler>& schemes() const override { return hooks_.schemes; }
  std::string app_origin() const override { return config_.page_scheme + "://localhost"; }

  // Hands the work to the default main context, from whatever thread calls it. The closure is
  // moved to the heap and belongs to the source from then on. It is static, so work posted this
  // way runs even if the shell is gone.
  static void post(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_queued, new std::function<void()>(std::move(work)),
                    &free_queued);
  }

  // Queues work that needs the shell; it is dropped if the shell is gone by then.
  void post_to_self(std::function<void(Impl&)> work) {
    // The closure holds the shared cell, not this, so the cell can be read after the shell is
    // gone. The check holds as long as the shell is destroyed on the main loop's thread, not while
    // the work is running elsewhere.
    post([self = self_, work = std::move(work)] {
      if (Impl* impl = self->load()) work(*impl);
    });
  }

  // Sends an event to one window, or to all when target is empty. A headless shell records the
  // emit at once, with "" for a broadcast, whether or not a page listens. Listeners are looked up
  // at delivery, so one added after the emit but before the loop gets to it still receives the
  // event.
  void emit(std::optional<std::string> target, const std::string& event, json payload) {
    if (config_.mode == ShellMode::Headless) {
      std::lock_guard lock(emits_mutex_);
      emits_.push_back({target.value_or(""), event, payload});
    }
    // The payload becomes text here, once, and the windows share that text.
    post_to_self([target = std::move(target), event, text = to_json_text(payload)](Impl& impl) {
      for (const std::string& label : impl.backend_->labels()) {
        if (target && *target != label) continue;
        auto window = impl.subscriptions_.find(label);
        if (window == impl.subscriptions_.end()) continue;
        auto count = window->second.find(event);
        // Unlistening leaves a zero count in the map, so finding the event's name is not enough.
        if (count == window->second.end() || count->second <= 0) continue;
        impl.backend_->deliver_event(label, event, text);
      }
    });
  }

  // Asks the program before closing: without a hook, or when it answers Default, the window is
  // destroyed; another answer leaves it open. Both the page's window:close and
  // Window::request_close come through here.
  void on_close_requested(const std::string& label) override {
    WindowEventResult result = WindowEventResult::Default;
    if (hooks_.window_events) result = hooks_.window_events({label, WindowEventKind::CloseRequested});
    if (result == WindowEventResult::Default) (void)backend_->act(label, WindowAction::Destroy);
  }

  void on_window_event(const WindowEvent& event) override {
    // Forgotten before the hook runs, so a window created again under this label starts without
    // the old listeners. The hook's answer is ignored here; it counts just for close requests.
    if (event.kind == WindowEventKind::Destroyed) subscriptions_.erase(event.label);
    if (hooks_.window_events) (void)hooks_.window_events(event);
  }

  // Drops the counts of the page that was there; after a reset the page has to listen again to get
  // events.
  void on_page_reset(const std::string& label) override { subscriptions_.erase(label); }

  void emit_to_window(const std::string& label, const std::string& event, json payload) override {
    emit(label, event, std::move(payload));
  }

  // Sends a page's call down one of two paths, split by call.operation: program commands are
  // checked by origin alone, shell operations by the grants. The responder is answered here or
  // moved to the command handler, which must then answer it.
  void on_page_call(PageCall call, Responder responder) override {
    if (!call.operation) {
      if (Status allowed = check_program_command(call.origin, app_origin()); !allowed) {
        responder.reject(allowed.error());
        return;
      }
      if (!hooks_.commands) {
        responder.reject(tr("Команда {command} не найдена", {{"command", call.name}}));
        return;
      }
      Invocation invocation;
      invocation.command = std::move(call.name);
      invocation.window = std::move(call.window);
      invocation.origin = std::move(call.origin);
      // A call with a body is passed on as raw bytes and its args are left out; otherwise the args
      // go through and raw keeps its default.
      if (call.body) {
        invocation.raw = true;
        invocation.body = std::move(*call.body);
      } else {
        invocation.args = std::move(call.args);
      }
      hooks_.commands(std::move(invocation), std::move(responder));
      return;
    }
    // The check must come before perform, which does not look at grants itself.
    if (Status allowed = check_operation(config_.grants, call.window, call.origin, app_origin(),
                                         call.name);
        !allowed) {
      responder.reject(allowed.error());
      return;
    }
    responder.answer(perform(call));
  }

  // Carries out an operation that has already passed check_operation. Names are compared one after
  // another; those that need no window state are handled first, and the rest share one state
  // lookup further down.
  Result<json> perform(const PageCall& call) {
    const std::string& op = call.name;
    const std::string& label = call.window;
    // Arguments that are not an object are replaced by an empty one, so the lookups by key below
    // do not throw on a wrong JSON type.
    Invocation checked{op, call.args.is_object() ? call.args : json::object(), {}, false, label, call.origin};
    auto need = [&](std::vector<ArgSpec> specs) { return check_arguments(checked, specs); };

    if (op == op::kAppName) return json(config_.product_name);
    if (op == op::kAppVersion) return json(config_.version);
    if (op == op::kAppIdentifier) return json(config_.identifier);
    if (op == "app:shell_version") return json(config_.version);

    if (op == op::kEventListen || op == op::kEventUnlisten) {
      if (Status s = need({{"event", ArgType::String}}); !s) return s.error();
      std::string event = checked.args["event"];
      if (!valid_event_name(event)) return bad_event_name(event);
      // Creates the window's and the event's entries when they are new, starting at 0. The count
      // is held at 0 or above: an unlisten without a listen gives max(0, 0 - 1) = 0, so the next
      // listen brings it to 1 and delivery works.
      int& count = subscriptions_[label][event];
      count = std::max(0, count + (op == op::kEventListen ? 1 : -1));
      return json(nullptr);
    }
    if (op == op::kEventEmit || op == op::kEventEmitTo) {
      std::vector<ArgSpec> specs = {{"event", ArgType::String}, {"payload", ArgType::Any, true}};
      if (op == op::kEventEmitTo) specs.push_back({"target", ArgType::String});
      if (Status s = need(specs); !s) return s.error();
      std::string event = checked.args["event"];
      if (!valid_event_name(event)) return bad_event_name(event);
      // A call without a payload emits null.
      json payload = checked.args.value("payload", json(nullptr));
      if (op == op::kEventEmit) {
        emit(std::nullopt, event, std::move(payload));
      } else {
        // A target that names no window is not an error: the call succeeds and the delivery loop
        // finds nothing to send to.
        emit(checked.args["target"].get<std::string>(), event, std::move(payload));
      }
      return json(nullptr);
    }

    // Turns the backend's Status into a page answer: null on success, the backend's own failure
    // otherwise.
    auto act = [&](WindowAction action) -> Result<json> {
      if (Status s = backend_->act(label, action); !s) return s.error();
      return json(nullptr);
    };
    if (op == op::kWindowMinimize) return act(WindowAction::Minimize);
    if (op == op::kWindowToggleMaximize) return act(WindowAction::ToggleMaximize);
    if (op == op::kWindowStartDragging) return act(WindowAction::StartDragging);
    if (op == op::kWindowPainted) return act(WindowAction::MarkPainted);
    if (op == op::kWindowClose) {
      // Goes through the close request, not straight to Destroy, so the program can keep the
      // window. The page gets null either way.
      on_close_requested(label);
      return json(nullptr);
    }
    if (op == "window:available_monitors") {
      json list = json::array();
      for (const Monitor& m : backend_->monitors()) list.push_back(to_json(m));
      return list;
    }
    if (op == "window:primary_monitor") {
      auto m = backend_->primary_monitor();
      // Having no monitor to report is an answer of null, not a failure; window:current_monitor
      // does the same.
      return m ? to_json(*m) : json(nullptr);
    }
    if (op == "window:current_monitor") {
      auto m = backend_->current_monitor(label);
      return m ? to_json(*m) : json(nullptr);
    }
    if (op == "window:cursor_position") {
      auto p = backend_->cursor_position();
      if (!p) return p.error();
      return to_json(*p);
    }
    // Names that reach this point need the state of the calling window, so a failed lookup is
    // reported before the name is matched.
    auto state = backend_->state(label);
    if (!state) return state.error();
    const WindowState& s = *state;
    if (op == "window:scale_factor") return json(s.scale);
    if (op == "window:inner_position") return to_json(s.inner_position);
    if (op == "window:outer_position") return to_json(s.outer_position);
    if (op == "window:inner_size") return to_json(s.inner_size);
    if (op == "window:outer_size") return to_json(s.outer_size);
    if (op == "window:is_maximized") return json(s.maximized);
    if (op == "window:is_minimized") return json(s.minimized);
    if (op == "window:is_focused") return json(s.focused);
    if (op == "window:is_decorated") return json(s.decorated);
    if (op == "window:is_resizable") return json(s.resizable);
    if (op == "window:is_visible") return json(s.visible);
    if (op == "window:is_always_on_top") return json(s.always_on_top);
    if (op == "window:title") return json(s.title);
    // Reached by a name that passed the grant check but has no branch above.
    return fail(tr("Операция {operation} недоступна", {{"operation", op}}),
                FailureKind::NotFound);
  }
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

// Builds a shell in a fixed order: check the configuration, claim the single instance, make the
// backend, then open the start windows. Bad settings thus fail before a claim is made, and a
// launch that is forwarded opens no windows.
Result<Shell::Started> Shell::create(ShellConfig config, ShellHooks hooks,
                                     std::optional<SingleInstanceSetup> single_instance) {
  std::vector<std::string> labels;
  for (const WindowRecord& record : config.windows) labels.push_back(record.label);
  // Sorting a copy puts equal labels side by side: main, send, main becomes main, main, send. The
  // configured window order is untouched.
  std::sort(labels.begin(), labels.end());
  if (std::adjacent_find(labels.begin(), labels.end()) != labels.end()) {
    return fail(tr("Два окна с одной меткой в настройках оболочки"),
                FailureKind::InvalidArgument);
  }
  const std::string& scheme = config.page_scheme;
  const bool scheme_ok =
      !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
      std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        // This runs over the first character too, so the isalpha test above does not let "App"
        // through; "1app" fails on that test instead.
        return std::islower(c) || std::isdigit(c) || c == '+' || c == '-' || c == '.';
      });
  if (!scheme_ok || scheme == "http" || scheme == "https" || scheme == "file" || scheme == "data" ||
      scheme == "about" || scheme == "blob") {
    return fail(tr("Недопустимая схема страниц: {scheme}", {{"scheme", config.page_scheme}}),
                FailureKind::InvalidArgument);
  }

  auto impl = std::make_unique<Impl>();
  if (single_instance) {
    auto claim = claim_single_instance(
        config.identifier, single_instance->runtime_dir, single_instance->own_launch,
        [callback = single_instance->on_second_instance](ForwardedLaunch launch) {
          // Posts the launch to the main loop, so on_second_instance runs there whichever thread
          // delivers it. It captures the callback alone, not the Impl.
          if (!callback) return;
          Impl::post([callback, launch = std::move(launch)]() mutable { callback(std::move(launch)); });
        });
    if (!claim) return claim.error();
    // An empty Started means the launch went to the instance already running; the caller has no
    // shell to run and must check for this.
    if (claim->forwarded) return Started{};
    impl->instance_ = std::move(claim->primary);
  }

  // Stored before the backend is made, because the backend gets the Impl, whose config() and
  // schemes() read these. The parameter config is moved from here on, so the loop below reads the
  // stored copy.
  impl->config_ = std::move(config);
  impl->hooks_ = std::move(hooks);
  if (impl->config_.mode == ShellMode::Headless) {
    impl->backend_ = make_headless_backend(*impl);
  } else {
    auto backend = make_gtk_backend(*impl);
    if (!backend) return backend.error();
    impl->backend_ = std::move(*backend);
  }
  std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
  for (const WindowRecord& record : shell->impl_->config_.windows) {
    if (!record.create_at_start) continue;
    // Returning here destroys the shell, and with it the backend that holds the windows already
    // made.
    if (auto created = shell->create_window(record); !created) return created.error();
  }
  return Started{std::move(shell)};
}

Status Shell::run() {
  Impl& impl = *impl_;
  if (!impl.loop_) impl.loop_ = g_main_loop_new(nullptr, FALSE);
  std::optional<Failure> setup_failure;
  // Setup is queued instead of called directly, so it runs inside the loop. A quit before
  // g_main_loop_run would have no effect, and a failed setup would leave the loop running.
  impl.post_to_self([&setup_failure](Impl& self) {
    if (!self.hooks_.setup) return;
    Status status = self.hooks_.setup();
    if (!status) {
      setup_failure = status.error();
      g_main_loop_quit(self.loop_);
    }
  });
  g_main_loop_run(impl.loop_);
  // Filled in by the queued setup while this frame was blocked in the loop.
  if (setup_failure) return *setup_failure;
  return ok();
}

// Looks up loop_ when the work runs, not now, so a quit asked for before run() ends the loop soon
// after it starts.
void Shell::quit() {
  impl_->post_to_self([](Impl& impl) {
    if (impl.loop_) g_main_loop_quit(impl.loop_);
  });
}

// Unlike emit and quit, this work is not dropped when the shell is gone, so it must not count on
// the shell being there.
void Shell::run_on_main_thread(std::function<void()> work) { Impl::post(std::move(work)); }

void Shell::emit(const std::string& event, nlohmann::json payload) {
  impl_->emit(std::nullopt, event, std::move(payload));
}

void Shell::emit_to(const std::string& label, const std::string& event, nlohmann::json payload) {
  impl_->emit(label, event, std::move(payload));
}

Result<Window> Shell::create_window(const WindowRecord& record) {
  if (record.label.empty()) {
    return fail(tr("У окна нет метки"), FailureKind::InvalidArgument);
  }
  const auto labels = impl_->backend_->labels();
  // Labels are the key for grants, events and window actions, so two open windows may not share
  // one.
  if (std::find(labels.begin(), labels.end(), record.label) != labels.end()) {
    return fail(tr("Окно {label} уже существует", {{"label", record.label}}),
                FailureKind::Refused);
  }
  if (Status created = impl_->backend_->create_window(record); !created) return created.error();
  // A Window is a shell pointer and a label, looked up again on later calls. It can outlast the
  // real window, but must not outlast the Shell.
  return Window(*this, record.label);
}

std::optional<Window> Shell::window(const std::string& label) {
  const auto labels = impl_->backend_->labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return std::nullopt;
  return Window(*this, label);
}

std::vector<std::string> Shell::window_labels() const { return impl_->backend_->labels(); }

// Searches the configuration, not the open windows: a window made from a record outside it gives
// null. The pointer belongs to the shell's configuration and lives as long as the shell.
const WindowRecord* Shell::window_record(const std::string& label) const {
  for (const WindowRecord& record : impl_->config_.windows) {
    if (record.label == label) return &record;
  }
  return nullptr;
}

std::vector<Monitor> Shell::monitors() const { return impl_->backend_->monitors(); }
std::optional<Monitor> Shell::primary_monitor() const { return impl_->backend_->primary_monitor(); }
Result<Position> Shell::cursor_position() const { return impl_->backend_->cursor_position(); }
const ShellConfig& Shell::config() const { return impl_->config_; }
std::string Shell::app_origin() const { return impl_->app_origin(); }

std::vector<RecordedEmit> Shell::recorded_emits() const {
  std::lock_guard lock(impl_->emits_mutex_);
  return impl_->emits_;
}

void Shell::simulate_page_call(PageCall call, std::function<void(Reply)> done) {
  // Copied first, because call is moved in the next statement and the order in which its arguments
  // are evaluated is not fixed.
  std::string name = call.name;
  impl_->on_page_call(std::move(call), Responder(std::move(name), std::move(done)));
}

Status Window::show() const { return shell_->impl().backend_->act(label_, WindowAction::Show); }
Status Window::hide() const { return shell_->impl().backend_->act(label_, WindowAction::Hide); }
Status Window::focus() const { return shell_->impl().backend_->act(label_, WindowAction::Focus); }
Status Window::fullscreen() const { return shell_->impl().backend_->act(label_, WindowAction::Fullscreen); }
Status Window::minimize() const {
  return shell_->impl().backend_->act(label_, WindowAction::Minimize);
}
Status Window::unminimize() const {
  return shell_->impl().backend_->act(label_, WindowAction::Unminimize);
}
Status Window::toggle_maximize() const {
  return shell_->impl().backend_->act(label_, WindowAction::ToggleMaximize);
}
Status Window::destroy() const {
  return shell_->impl().backend_->act(label_, WindowAction::Destroy);
}
Status Window::request_close() const {
  // Checked first because on_close_requested returns no status and would call the hook for a
  // window that is not there. An ok() means that the request was made, not that the window closed.
  if (!shell_->window(label_)) return window_not_found(label_);
  shell_->impl().on_close_requested(label_);
  return ok();
}
Status Window::set_title(const std::string& title) const {
  return shell_->impl().backend_->set_title(label_, title);
}
Status Window::set_outer_position(Position physical) const {
  return shell_->impl().backend_->set_outer_position(label_, physical);
}
Status Window::set_inner_size(Size physical) const {
  return shell_->impl().backend_->set_inner_size(label_, physical);
}
Result<WindowState> Window::state() const { return shell_->impl().backend_->state(label_); }
Result<Monitor> Window::current_monitor() const {
  return shell_->impl().backend_->current_monitor(label_);
}
void Window::snapshot(std::function<void(Result<std::string>)> done) const {
  shell_->impl().backend_->snapshot(label_, std::move(done));
}

}  // namespace vt::webshell
