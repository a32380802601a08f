// The handle of a running sync engine as the rest of the program holds it: the engine
// thread, its stop signal and the status it shares with readers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_signal.h"

namespace vt::sync {

// One running operation of the engine (an upload, a download, a move).
struct Activity {
  std::string kind;
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const Activity&) const = default;
};

// What the engine shares with its readers, behind its own lock (taken inside AppState's
// engine lock, never the other way round).
struct EngineStatus {
  mutable std::mutex mutex;
  std::vector<Activity> activities;
};

struct SyncEngineHandle {
  std::string account_id;  // whose sync root the engine serves
  std::thread thread;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::shared_ptr<EngineStatus> status = std::make_shared<EngineStatus>();

  SyncEngineHandle() = default;
  SyncEngineHandle(SyncEngineHandle&&) = default;
  SyncEngineHandle& operator=(SyncEngineHandle&&) = default;
  ~SyncEngineHandle() {
    if (thread.joinable()) {
      stop->request_stop();
      thread.join();
    }
  }
};

}  // namespace vt::sync
