// The local development service: a working stand-in of the Varnotek CDN HTTP API on loopback.
// Tests start it in-process on ephemeral ports; the vtcdn-devservice program runs it for people.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/build_settings.h"
#include "base/clock.h"
#include "base/result.h"
#include "devservice/control.h"
#include "devservice/device_logins.h"
#include "devservice/file_store.h"
#include "devservice/share_store.h"
#include "devservice/state.h"

namespace vt::devservice {

struct Options {
  std::filesystem::path state_dir;
  std::string host = "127.0.0.1";
  int api_port = 0;      // 0: any free port
  int upload_port = 0;   // the direct upload host
  int site_port = 0;     // the site's https pages (device sign-in confirmation)
  int control_port = 0;  // the control API
  bool log_to_stdout = false;
  // The public CDN base that file links carry; the API listener serves stored files under its path.
  std::string cdn_base = std::string(build::kCdnBase);
  // Time for lifetimes, expiry and the trash (the real clock when none is given).
  const Clock* clock = nullptr;
};

class DevService {
 public:
  static Result<std::unique_ptr<DevService>> start(const Options& options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  int api_port() const;
  int upload_port() const;
  int control_port() const;
  std::string api_base() const;      // "http://127.0.0.1:PORT"
  std::string upload_base() const;
  std::string control_base() const;
  std::string site_base() const;     // "https://127.0.0.1:PORT"

  std::string cdn_base() const;     // the base links carry
  std::string served_cdn_base() const;  // where this service serves them: api_base() and the base's path

  State& state();
  Control& control();
  DeviceLogins& device_logins();
  FileStore& files();
  ContentStore& content();  // the bytes of the files, for putting many files in without HTTP
  ShareStore& shares();

  // Closing the direct upload host makes it refuse connections until it is opened again
  // on the same port.
  Status set_upload_host_open(bool open);

  void stop();

 private:
  struct Impl;
  explicit DevService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::devservice
