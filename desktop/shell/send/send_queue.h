// PENDING_SEND: the paths waiting for the send window, in arrival order, never the same path
// twice. Filled by the upload verb, the main window's drops, the clipboard's file lists and the
// send window's file dialog; emptied as a whole when the page takes them.
#pragma once

#include <string>
#include <vector>

namespace vt::shell {

// Two paths are the same when their "/"-separated components are: repeated separators and "."
// components do not count; every other character, letter case included, does (a "\" is an
// ordinary character of a name here).
bool same_send_path(const std::string& a, const std::string& b);

// Appends each path not queued yet, under one lock for the whole list.
void pending_send_add(const std::vector<std::string>& paths);
// Takes the whole queue, leaving it empty.
std::vector<std::string> pending_send_take();

}  // namespace vt::shell
