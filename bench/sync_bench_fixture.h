// What the sync benchmarks share: the development service in this process with a key of its
// demo account, a cloud-files layer with a registered and connected sync folder whose callbacks
// reach the engine's handlers, and the engine's server-to-folder steps filled in, so that a
// poll of the change feed runs the client's own code from the request to the placeholder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/service/transport/api_transport.h"
#include "devservice/service.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::bench {

class SyncFixture {
 public:
  // Everything under `work`, which must exist and stay until the fixture is gone.
  static Result<std::unique_ptr<SyncFixture>> start(const std::filesystem::path& work);
  ~SyncFixture();
  SyncFixture(const SyncFixture&) = delete;
  SyncFixture& operator=(const SyncFixture&) = delete;

  // Puts files straight into the service's store (no HTTP: the listing is what is measured),
  // in domain "demo-site", folder "bench", as "<dir>/<name>" with the sizes given. Files of the
  // same size share their bytes.
  Status put_files(const std::vector<std::filesystem::path>& stored_names, const std::vector<std::int64_t>& sizes);
  // One large file put through the service's streaming writer under `stored_name`; the content
  // the service keeps for it.
  Result<devservice::Blob> put_large_file(const std::string& stored_name, std::int64_t size);

  // One poll of the change feed from the cursor the last one left (a full listing the first time).
  Status pull();

  devservice::DevService& service() { return *service_; }
  platform::LocalCloudFiles& layer() { return *layer_; }
  const service::HttpClient& client() const { return *client_; }
  const std::string& key() const { return key_; }
  const std::filesystem::path& sync_folder() const { return sync_folder_; }
  // Where a stored name of put_files lies in the sync folder.
  std::filesystem::path local_path(const std::filesystem::path& stored_name) const {
    return sync_folder_ / "demo-site" / "bench" / stored_name;
  }

 private:
  SyncFixture() = default;

  std::unique_ptr<devservice::DevService> service_;
  std::unique_ptr<platform::LocalCloudFiles> layer_;
  std::unique_ptr<service::HttpClient> client_;
  std::string key_;
  std::filesystem::path sync_folder_;
  std::optional<std::string> cursor_;
};

// The resident size of this process now, in bytes.
long long resident_bytes();

}  // namespace vt::bench
