/*
 * Answers the setup page's calls: the constructor fills a router with one body per command, and
 * handler() gives the shell a function that passes calls on to it. The router, the services and
 * the job's thread live in one shared State. The handler and the bodies that need State hold it
 * weakly, so they can outlive SetupCommands without keeping it alive. `install` moves its work to
 * a thread that holds State strongly and answers from there, and the destructor joins that thread.
 */
#include "setup/commands/setup_commands.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/build_settings.h"
#include "base/translate.h"
#include "platform/os_error.h"
#include "setup/existing_install/existing_install.h"

// Marks around the embedded licence texts. Just their addresses are used: a text is the bytes from
// begin up to end, so it needs no closing NUL.
extern "C" const char vt_eula_en_begin[];
extern "C" const char vt_eula_en_end[];
extern "C" const char vt_eula_ru_begin[];
extern "C" const char vt_eula_ru_end[];

namespace vt::setup {

using nlohmann::ordered_json;
using webshell::ArgSpec;
using webshell::ArgType;
using webshell::Invocation;
using webshell::Responder;

// Owned by SetupCommands and, while a job runs, by the job's thread as well. The router sits
// inside, so a body holding a strong pointer would form a cycle and State would never be freed.
struct SetupCommands::State {
  SetupServices services;
  webshell::CommandRouter router;
  std::atomic<bool> job_running{false};
  std::mutex thread_mutex;
  std::thread job_thread;
};

bool is_update_mode(const std::vector<std::string>& command_line) {
  for (const std::string& argument : command_line) {
    // "/update" has 7 bytes, so "/UPDATEX" with 8 drops out here, as does a spelling with a
    // Cyrillic letter, which takes two bytes in UTF-8.
    if (argument.size() != 7) continue;
    std::string folded = argument;
    for (char& c : folded) {
      // Folds by hand, so the locale has no say: 'P' is 80 - 65 + 97 = 112, 'p'.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (folded == "/update") return true;
  }
  return false;
}

std::vector<std::string> process_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  // Each argument ends with a NUL, and empty ones are kept: "a\0\0b\0" gives "a", "" and "b". A
  // file that cannot be read gives an empty list.
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Compares exactly, so "RU" and "ru-RU" get the English text. The view points into the program's
// own data and stays valid for the whole run.
std::string_view eula_text(std::string_view lang) {
  if (lang == "ru" || lang == "uk" || lang == "be" || lang == "kk") {
    return {vt_eula_ru_begin, static_cast<size_t>(vt_eula_ru_end - vt_eula_ru_begin)};
  }
  return {vt_eula_en_begin, static_cast<size_t>(vt_eula_en_end - vt_eula_en_begin)};
}

ordered_json setup_info(platform::Registry& registry, const platform::KnownFolders& folders) {
  const auto existing = read_existing_install(registry);
  const std::string user_dir = default_user_dir(folders).string();
  ordered_json info = ordered_json::object();
  info["version"] = std::string(build::kVersion);
  // Null both when nothing is installed and when the entry found has no version; `locked` tells
  // the two apart.
  info["installed"] = existing && existing->version ? ordered_json(*existing->version) : ordered_json(nullptr);
  info["dir"] = existing ? existing->location : user_dir;
  info["locked"] = existing.has_value();
  info["ready"] = true;
  info["machine"] = existing && existing->machine;
  info["machine_ready"] = true;
  info["user_dir"] = user_dir;
  info["machine_dir"] = default_machine_dir(folders).string();
  return info;
}

namespace {

// The setup launches what its own install gave, a full path; a path that names no file is refused
// before anything starts.
void launch(const SetupServices& services, const Invocation& invocation, const Responder& responder) {
  const std::string exe = invocation.args["exe"].get<std::string>();
  // Emptiness is tested first, because back() on an empty string is undefined.
  if (exe.empty() || exe.back() == '/') return responder.reject("program path has no file name");
  // The system reads a path up to its first NUL, so "/opt/a\0b" would otherwise name /opt/a.
  if (exe.find('\0') != std::string::npos) return responder.reject("program path holds a NUL character");
  const std::string folder = std::filesystem::path(exe).parent_path().string();
  // A failed start returns here, before quit(), so the setup stays open to show the error.
  if (int error = services.start_detached({exe}, folder); error != 0) {
    return responder.reject(platform::os_error_text(error));
  }
  services.quit();
  responder.resolve(nullptr);
}

void start_install(const std::shared_ptr<SetupCommands::State>& state, const Invocation& invocation,
                   Responder responder) {
  JobInputs inputs;
  const auto& args = invocation.args;
  if (args.contains("dir") && args["dir"].is_string()) inputs.dir = args["dir"].get<std::string>();
  inputs.autostart = args["autostart"].get<bool>();
  inputs.machine = args["machine"].get<bool>();
  // exchange tests and sets in one step, so two calls at the same moment cannot both pass. A
  // refused call leaves the flag as the running job needs it.
  if (state->job_running.exchange(true)) return responder.reject("busy");
  inputs.update = is_update_mode(state->services.command_line());
  // An ended thread stays joinable until joined, and assigning over a joinable std::thread ends
  // the program. The join may still wait briefly, since a job clears the flag before it has
  // delivered its answer.
  std::lock_guard lock(state->thread_mutex);
  if (state->job_thread.joinable()) state->job_thread.join();  // the last job, already ended
  state->job_thread = std::thread([state, inputs, responder] {
    auto result = install_task(state->services.job, inputs);
    // Cleared before answering, so a page that calls `install` again on receiving the answer is
    // not told "busy".
    state->job_running = false;
    if (result) {
      responder.resolve(*result);
    } else {
      responder.reject(result.error().message);
    }
  });
}

}  // namespace

SetupCommands::SetupCommands(SetupServices services) : state_(std::make_shared<State>()) {
  state_->services = std::move(services);
  auto& router = state_->router;
  std::weak_ptr<State> weak = state_;
  router.add("info", {}, [weak](const Invocation&, Responder responder) {
    auto state = weak.lock();
    if (!state) return;
    responder.resolve(setup_info(*state->services.job.registry, *state->services.job.folders));
  });
  router.add("mode", {}, [weak](const Invocation&, Responder responder) {
    auto state = weak.lock();
    if (!state) return;
    responder.resolve(is_update_mode(state->services.command_line()) ? "update" : "install");
  });
  router.add("eula", {{"lang", ArgType::String}}, [](const Invocation& invocation, Responder responder) {
    responder.resolve(std::string(eula_text(invocation.args["lang"].get<std::string>())));
  });
  router.add("launch", {{"exe", ArgType::String}}, [weak](const Invocation& invocation, Responder responder) {
    if (auto state = weak.lock()) launch(state->services, invocation, responder);
  });
  router.add("install", {{"dir", ArgType::String, true}, {"autostart", ArgType::Boolean}, {"machine", ArgType::Boolean}},
             [weak](const Invocation& invocation, Responder responder) {
               if (auto state = weak.lock()) start_install(state, invocation, std::move(responder));
             });
  router.add("pick_dir", {{"current", ArgType::String}}, [weak](const Invocation& invocation, Responder responder) {
    auto state = weak.lock();
    if (!state) return;
    // An empty std::function throws when called, so its absence is turned into an answer.
    if (!state->services.pick_dir) {
      return responder.reject(tr("Не встроено: {what}", {{"what", "pick_dir"}}));
    }
    state->services.pick_dir(invocation, std::move(responder));
  });
}

// The services hold plain pointers to the caller's objects, so those must live until this join is
// over.
SetupCommands::~SetupCommands() {
  std::lock_guard lock(state_->thread_mutex);
  if (state_->job_thread.joinable()) state_->job_thread.join();
}

webshell::CommandHandler SetupCommands::handler() {
  std::weak_ptr<State> weak = state_;
  // lock() keeps State alive for the length of the call; once SetupCommands is gone the page gets
  // a refusal instead.
  return [weak](Invocation invocation, Responder responder) {
    auto state = weak.lock();
    if (!state) return responder.reject(tr("Программа установки завершает работу"));
    state->router(std::move(invocation), std::move(responder));
  };
}

}  // namespace vt::setup
