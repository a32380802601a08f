// The program's updater: the build's endpoint and key, the service client's one transport, a
// private folder under the temporary folder for the installer, and a detached start.
#include <unistd.h>

#include "base/build_settings.h"
#include "desktop/service/transport/api_transport.h"
#include "desktop/shell/update/updates.h"
#include "platform/known_folders.h"
#include "platform/private_folder.h"
#include "platform/shell_exec.h"

namespace vt::shell {
namespace {

service::HttpClient& update_client() {
  // The program adds no header or time-out of its own to the check; the stall limit of the
  // transport ends a download that stops moving. Never destroyed: the update worker may still
  // be inside a request while the program exits.
  static auto* const client = new service::HttpClient([] {
    service::HttpClientOptions options;
    options.default_headers = {{"User-Agent", std::string(build::kUserAgent)}};
    options.connect_timeout = std::chrono::seconds(30);
    return options;
  }());
  return *client;
}

std::string transport_words(const service::HttpOutcome& outcome) {
  if (auto* error = service::error_of(outcome)) return error->description();
  return {};
}

bool running_from(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  auto [end, at] = std::mismatch(folder.begin(), folder.end(), program.begin(), program.end());
  return end == folder.end();
}

}  // namespace

Updater system_updater() {
  Updater updater;
  updater.endpoint = std::string(build::kUpdateEndpoint);
  updater.public_key = std::string(build::kUpdatePublicKey);
  updater.per_machine = [] { return running_from(platform::system_known_folders().program_files()); };
  updater.fetch = [](const std::string& url) -> Result<HttpAnswer> {
    service::HttpRequest request;
    request.url = url;
    auto outcome = update_client().send(request);
    auto* reply = service::reply_of(outcome);
    if (!reply) return fail(transport_words(outcome), FailureKind::Network);
    return HttpAnswer{reply->status, reply->body};
  };
  updater.download = [](const std::string& url, const auto& head, const auto& piece) -> Status {
    service::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/octet-stream"}};
    request.receive_buffer = 256 * 1024;
    std::optional<Failure> stopped;
    bool started = false;
    request.on_body = [&](const service::HttpReply& reply, std::string_view data) {
      if (!started) {
        started = true;
        std::optional<std::uint64_t> length;
        if (auto text = reply.header("Content-Length")) {
          try {
            length = std::stoull(*text);
          } catch (...) {
          }
        }
        if (auto accepted = head(reply.status, length); !accepted) {
          stopped = accepted.error();
          return false;
        }
      }
      if (auto taken = piece(data); !taken) {
        stopped = taken.error();
        return false;
      }
      return true;
    };
    auto outcome = update_client().send(request);
    if (stopped) return *stopped;
    auto* reply = service::reply_of(outcome);
    if (!reply) return fail(transport_words(outcome), FailureKind::Network);
    if (!started) {
      // An empty body: the head is still judged.
      std::optional<std::uint64_t> length;
      if (auto accepted = head(reply->status, length); !accepted) return accepted;
    }
    return ok();
  };
  updater.installer_folder = []() -> Result<std::filesystem::path> {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec) / ("vtcdn-update-" + std::to_string(::getuid()));
    if (ec) folder = std::filesystem::path("/tmp") / ("vtcdn-update-" + std::to_string(::getuid()));
    if (auto made = platform::make_private_folder(folder); !made) return made.error();
    return folder;
  };
  updater.start = [](const std::vector<std::string>& argv) { return platform::start_detached(argv); };
  return updater;
}

}  // namespace vt::shell
