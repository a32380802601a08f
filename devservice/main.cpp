// vtcdn-devservice: runs the development service until interrupted, printing where it listens
// and a fresh key for the demo account.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/build_settings.h"
#include "devservice/service.h"

namespace {

int port_of(std::string_view address) {
  auto colon = address.rfind(':');
  return colon == std::string_view::npos ? 0 : std::atoi(std::string(address.substr(colon + 1)).c_str());
}

void usage() {
  std::cerr << "usage: vtcdn-devservice --state DIR [--api-port N] [--upload-port N] [--site-port N] [--control-port N]\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vt::devservice;
  Options options;
  // The ports start from the build settings, and the arguments below replace them one by one. The
  // state folder has no such default and must be given.
  options.api_port = port_of(vt::build::kApiBase);
  options.upload_port = port_of(vt::build::kDirectUploadHost);
  options.site_port = port_of(vt::build::kSiteBase);
  options.control_port = vt::build::kDevServiceControlPort;
  options.log_to_stdout = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i on to the option's value, so the loop does not read that value as an option. It runs
    // only after the option's name has matched. For an option at the end of the line it gives
    // null, every branch fails and the usage text is shown.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    if (arg == "--state" && (value = next())) options.state_dir = value;
    else if (arg == "--api-port" && (value = next())) options.api_port = std::atoi(value);
    else if (arg == "--upload-port" && (value = next())) options.upload_port = std::atoi(value);
    else if (arg == "--site-port" && (value = next())) options.site_port = std::atoi(value);
    else if (arg == "--control-port" && (value = next())) options.control_port = std::atoi(value);
    else {
      usage();
      return 2;
    }
  }
  if (options.state_dir.empty()) {
    usage();
    return 2;
  }

  // The signals must be blocked before the service starts its threads. A thread with them
  // unblocked could receive SIGINT and end the process by the default action, and sigwait below
  // would never see it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the listener threads inherit the mask

  auto service = DevService::start(options);
  // Exit status 1 means the service could not start; 2 is kept for wrong arguments.
  if (!service) {
    std::cerr << "vtcdn-devservice: " << service.error().message << '\n';
    return 1;
  }
  auto demo = (*service)->state().demo_account();
  // Each start issues another key. If that fails, the service still runs and only the key's line
  // is left out.
  auto key = (*service)->state().issue_key(demo.id, "Demo key", KeyKind::Plain);
  std::cout << "Varnotek CDN development service\n"
            << "  API:                " << (*service)->api_base() << '\n'
            << "  direct upload host: " << (*service)->upload_base() << '\n'
            << "  site (sign-in page): " << (*service)->site_base() << '\n'
            << "  control API:        " << (*service)->control_base() << '\n'
            << "  state folder:       " << options.state_dir.string() << '\n';
  if (key) std::cout << "  demo account key:   " << *key << "\n";
  // Flushed before the long wait, so that a program reading this output through a pipe gets the
  // addresses and the key at once.
  std::cout << std::flush;

  int received = 0;
  sigwait(&signals, &received);
  std::cout << "stopping\n";
  (*service)->stop();
  return 0;
}
