// Process-wide state that start-up, second launches and the window events share with the
// pages and the workers. Each piece has its own lock, held for one store, append or take.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "desktop/core/lib/launch/launch_verbs.h"

namespace vt::core {

// A page request left by a verb; a later one replaces one that no page has taken yet.
void set_pending_open(PendingOpen request);
std::optional<PendingOpen> take_pending_open();

// The link verbs waiting for the next copy_links run, in arrival order.
void queue_link_copy(LinkCopyRequest request);
std::vector<LinkCopyRequest> take_link_copies();
// Raised while a copy_links run has been started and has not taken the queue yet.
extern std::atomic<bool> LINK_COPY_SCHEDULED;

// When the tray popup was last hidden.
void set_tray_hidden_at(SteadyTime at);
std::optional<SteadyTime> tray_hidden_at();

// The application's data folder (beside settings.json); unset until start-up names it.
void set_data_dir(std::filesystem::path folder);
std::optional<std::filesystem::path> data_dir();

// Whether the program runs as a packaged (store) build: never on this platform, so a login
// start is always an "--autostart" one and the update worker always runs.
inline constexpr bool IS_PACKAGED = false;

// Whether links are copied after an upload.
extern std::atomic<bool> COPY_AFTER_UPLOAD;

// Copies a text to the clipboard, true on success; written once by start-up.
using Copier = std::function<bool(const std::string& text)>;
bool install_copier(Copier copier);  // false (and no change) when already installed
bool copy_with_copier(const std::string& text);  // false when none is installed

// The installation the uninstaller window removes; written once before its shell exists.
void set_install_dir(std::string folder);
std::optional<std::string> install_dir();

}  // namespace vt::core
