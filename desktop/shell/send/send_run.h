// The send window's run: the files the page sends go up one after the other on a thread of
// their own, each under the first free name (or replacing the one it has), and their links end
// on the clipboard together. The page learns each file's outcome from "send-progress" and the
// end from "send-done".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/upload/upload_single/upload_outcome.h"

namespace vt::shell {

// Lifetimes outside these bounds mean "keep".
inline constexpr std::uint64_t kSendTtlMin = 60;
inline constexpr std::uint64_t kSendTtlMax = 315'360'000;
// Names tried for one file before it fails as taken.
inline constexpr int kSendNameTries = 50;

struct SendOptions {
  std::vector<std::string> paths;
  std::string domain;
  std::string sub;
  bool overwrite = false;
  bool webp = false;
  std::optional<std::uint64_t> ttl;
  std::string format;
};

// A run is under way (SEND_BUSY).
bool send_busy();

// Checks the request, stores the choices for the next time and starts the run's thread; fails
// with "Выберите домен" or "Загрузка уже идёт". `window` is the label of the calling window.
Status send_run_start(core::App& app, const std::string& window, SendOptions options);

// The text of an upload's failure as a file's row shows it.
std::string upload_conflict_text(const upload::UploadOutcome& outcome);

// The n-th name tried for a file: the name itself, then "photo-2.jpg", "README-2", ".env-2".
std::string send_candidate_name(const std::string& name, int n);

}  // namespace vt::shell
