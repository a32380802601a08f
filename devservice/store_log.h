// An append-only log of JSON records, one a line, read back in order at start. Each change is
// one write of one line, so a crash loses at most the line being written; such a torn last
// line is dropped when the log is read. Compaction replaces the whole log atomically.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "devservice/content_store.h"

namespace vt::devservice {

class StoreLog {
 public:
  using Replay = std::function<Status(const nlohmann::json& record)>;
  using Emit = std::function<void(const nlohmann::json& record)>;
  // A record already written as one line of JSON text, without its newline.
  using EmitLine = std::function<void(std::string line)>;

  // Reads every record through `replay` (a record it refuses is an error naming the file and
  // line), then keeps the log open for appending.
  static Result<std::unique_ptr<StoreLog>> open(const std::filesystem::path& file, const Replay& replay);

  Status append(const nlohmann::json& record);
  Status append_line(std::string line);
  // Writes a new log holding what `write` emits, then puts it in place of the old one.
  Status rewrite(const std::function<void(const Emit&, const EmitLine&)>& write);

  size_t lines() const { return lines_; }

 private:
  StoreLog(std::filesystem::path file, UniqueFd fd, size_t lines)
      : file_(std::move(file)), fd_(std::move(fd)), lines_(lines) {}

  std::filesystem::path file_;
  UniqueFd fd_;
  size_t lines_ = 0;
};

}  // namespace vt::devservice
