// For tests of desktop services: a private X server (Xvfb) for this test process, started on
// first use on a display number that the server picks itself, so tests running in parallel
// never share a display, a clipboard or a key grab. DISPLAY is set for the process, and the
// session bus is switched off.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vt::platform::testing_support {

class PrivateXServer {
 public:
  static PrivateXServer& get() {
    static PrivateXServer server;
    return server;
  }
  bool running() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }

  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  PrivateXServer() {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      std::string fd = std::to_string(report[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(report[1]);
    std::string number;
    pollfd wait{report[0], POLLIN, 0};
    char c;
    // Only a guard against a server that never starts: a loaded machine can take many seconds.
    while (::poll(&wait, 1, 120000) > 0 && ::read(report[0], &c, 1) == 1 && c != '\n') {
      number.push_back(c);
    }
    ::close(report[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // No session bus: without this GIO would autolaunch one tied to the private display, whose
    // launcher signals its whole process group (the test and its runner) when the display ends.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vt::platform::testing_support

// The leak checker's suppressions for the desktop libraries (GTK and X11 keep their display and
// caches to the end of the process), taken by the test binary itself in case the test
// environment's LSAN_OPTIONS does not reach it. Include this header in one file per test binary.
#ifdef VT_LSAN_SUPPRESSIONS
extern "C" const char* __lsan_default_options() {
  return "suppressions=" VT_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
#endif
