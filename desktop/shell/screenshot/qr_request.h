// The file manager's QR-code verb: the file's public link waits in PENDING_QR until the main
// page takes it, and the main window comes forward with "show-qr". Only the newest request waits.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/core/app/app.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::shell {

struct PendingQr {
  std::string url;
  std::string name;  // the path's last component; empty when it has none
};

struct PendingQrSlot {
  std::mutex mutex;
  std::optional<PendingQr> request;
};
extern PendingQrSlot PENDING_QR;

// Works out the link (blocks); a file without one is a notification "Ссылку скопировать не
// удалось" with the reason, and nothing waits.
void request_qr(core::App& app, platform::CloudFiles* cloud_files, const std::filesystem::path& path);
// {url, name} of the waiting request, taken; null when none waits.
nlohmann::ordered_json take_qr();

}  // namespace vt::shell
