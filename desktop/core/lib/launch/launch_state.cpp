/*
 * Holds the launch state of the process in file-local variables reached through small functions.
 * Setters store under a lock, while takers move the value out and leave the slot empty, so one
 * request is handed to one caller. The copier works differently: it is installed once and then
 * called without a lock.
 */
#include "desktop/core/lib/launch/launch_state.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vt::core {
namespace {

std::mutex PENDING_OPEN_MUTEX;
std::optional<PendingOpen> PENDING_OPEN;

std::mutex LINK_COPY_QUEUE_MUTEX;
std::vector<LinkCopyRequest> LINK_COPY_QUEUE;

std::mutex TRAY_HIDDEN_AT_MUTEX;
std::optional<SteadyTime> TRAY_HIDDEN_AT;

std::shared_mutex DATA_DIR_MUTEX;
std::optional<std::filesystem::path> DATA_DIR;

// The once flag admits one writer; the atomic tells readers that COPIER is complete.
std::once_flag COPIER_ONCE;
std::atomic<bool> COPIER_READY{false};
Copier COPIER;  // written once, before COPIER_READY is raised

std::shared_mutex INSTALL_DIR_MUTEX;
std::optional<std::string> INSTALL_DIR;

}  // namespace

std::atomic<bool> LINK_COPY_SCHEDULED{false};
std::atomic<bool> COPY_AFTER_UPLOAD{false};

void set_pending_open(PendingOpen request) {
  std::lock_guard lock(PENDING_OPEN_MUTEX);
  PENDING_OPEN = std::move(request);
}

std::optional<PendingOpen> take_pending_open() {
  std::lock_guard lock(PENDING_OPEN_MUTEX);
  // Reading and clearing under one lock keeps two callers from getting the same request.
  return std::exchange(PENDING_OPEN, std::nullopt);
}

void queue_link_copy(LinkCopyRequest request) {
  std::lock_guard lock(LINK_COPY_QUEUE_MUTEX);
  LINK_COPY_QUEUE.push_back(std::move(request));
}

std::vector<LinkCopyRequest> take_link_copies() {
  std::lock_guard lock(LINK_COPY_QUEUE_MUTEX);
  // Empties the queue in one step; a request queued afterwards waits for the next take.
  return std::exchange(LINK_COPY_QUEUE, {});
}

void set_tray_hidden_at(SteadyTime at) {
  std::lock_guard lock(TRAY_HIDDEN_AT_MUTEX);
  TRAY_HIDDEN_AT = at;
}

std::optional<SteadyTime> tray_hidden_at() {
  std::lock_guard lock(TRAY_HIDDEN_AT_MUTEX);
  return TRAY_HIDDEN_AT;
}

void set_data_dir(std::filesystem::path folder) {
  std::unique_lock lock(DATA_DIR_MUTEX);
  DATA_DIR = std::move(folder);
}

std::optional<std::filesystem::path> data_dir() {
  std::shared_lock lock(DATA_DIR_MUTEX);
  return DATA_DIR;
}

bool install_copier(Copier copier) {
  bool installed = false;
  std::call_once(COPIER_ONCE, [&] {
    COPIER = std::move(copier);
    // Release pairs with the acquire in copy_with_copier: a thread that sees true also sees the
    // finished COPIER.
    COPIER_READY.store(true, std::memory_order_release);
    installed = true;
  });
  return installed;
}

bool copy_with_copier(const std::string& text) {
  if (!COPIER_READY.load(std::memory_order_acquire)) return false;
  // Runs without a lock, so calls from several threads can overlap inside the copier.
  return COPIER(text);
}

void set_install_dir(std::string folder) {
  std::unique_lock lock(INSTALL_DIR_MUTEX);
  INSTALL_DIR = std::move(folder);
}

std::optional<std::string> install_dir() {
  std::shared_lock lock(INSTALL_DIR_MUTEX);
  return INSTALL_DIR;
}

}  // namespace vt::core
