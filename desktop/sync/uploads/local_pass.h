// The engine's local pass: puts back server versions set aside by a conflict, asks the local
// scan which files must go to the service, reports those that cannot, and uploads the others
// one after another on the engine thread. A file is marked in sync afterwards only while its
// content is still the one that was sent.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/uploads/local_scan.h"

namespace vt::sync {

// The larger files go through resumable sessions.
inline constexpr std::uint64_t kSingleUploadLimit = 16'777'216;
inline constexpr std::size_t kProblemsShown = 20;
inline constexpr std::chrono::seconds kFailedUploadHold{60};
// Full listings asked for by refusals that named no version, before the file waits for a change.
inline constexpr int kUnknownConflictRetries = 3;

// What a pass keeps for the life of its engine run.
struct LocalPassMemory {
  ScanMemory scan;
  std::set<std::string> reported_problems;  // problem lines already logged and notified
  bool told_no_restore = false;             // the missing restore step was logged once
  // Refusals in a row (412 without the service's version) per file, so they end.
  std::map<std::filesystem::path, int> unknown_conflicts;
};

// One pass over the run's working folder with the parts given (the layer, the seams).
void run_local_pass(EngineRun& run, LocalPassMemory& memory, const EngineParts& parts);

// A fresh pass with memory of its own, for EngineParts::make_local_pass.
LocalPass make_local_pass();

// Fills read_quota and make_local_pass.
void fill_upload_parts(EngineParts& parts);

}  // namespace vt::sync
