// For the benchmarks that measure the whole client on a screen: the program starts itself
// again on an X server of its own (Xvfb), inside a private D-Bus session with an unlocked
// keyring, and measures there; the outer process only owns the server and waits.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "bench/bench_report.h"

namespace vt::bench {

struct XSession {
  // The variable through which the inner process learns its display.
  const char* inner_display_variable;
  // What is measured, for the line that says why it was not ("the idle client").
  const char* what;
  // Programs that must be on PATH besides Xvfb, dbus-run-session and gnome-keyring-daemon.
  std::initializer_list<const char*> also_needed = {};
  const char* screen = "1280x800x24";
};

// The whole `main`: in the inner process runs `inner` with the display (as ":N", also set as
// DISPLAY); in the outer one starts the server and the session and gives the inner one's exit
// status, or 77 when a program is missing or the server does not start (not measured here).
using InnerRun = std::function<int(const Options& options, const std::string& display)>;
int run_in_x_session(int argc, char** argv, const XSession& session, const InnerRun& inner);

// Whether `program` is an executable found on PATH.
bool on_path(const std::string& program);

}  // namespace vt::bench
