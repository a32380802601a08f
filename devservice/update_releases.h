// The update path of the development service: the release it publishes (none until a test or a
// person publishes one), the package it serves, and the package's signature made with the test
// key pair kept beside this service (update_test_key.sec; its public half is the default key of
// loopback builds). The control API publishes and withdraws a release and can make its
// signature come from another key or cover a package whose byte was flipped after signing.
#pragma once

#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>

#include "base/minisign.h"
#include "base/result.h"
#include "devservice/router.h"

namespace vt::devservice {

// What the published release's signature covers.
enum class UpdateSigning { Good, AnotherKey, FlippedByte };

struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool per_platform = false;  // the manifest names the download under "platforms"
  std::string package;        // the bytes served
  UpdateSigning signing = UpdateSigning::Good;
  bool with_length = true;    // the package is sent with a Content-Length
};

// A stand-in installer: it writes its arguments, one a line, to $VT_UPDATE_RECORD.
std::string stand_in_installer();

class UpdateReleases {
 public:
  // Signs with the kept test key; a key that cannot be read fails every publication.
  UpdateReleases();

  Status publish(UpdateRelease release);
  void withdraw();

  // GET <api>/app/desktop/update/{target}/{arch}/{current}: 204, or the manifest when the
  // published version is newer than `current`.
  void answer_check(const httplib::Request& req, httplib::Response& res, const std::string& api_base);
  // GET <api>/app/desktop/update/package/{version}
  void answer_package(const httplib::Request& req, httplib::Response& res);

 private:
  std::mutex mutex_;
  std::optional<UpdateRelease> release_;
  std::string signature_;  // the signature file in Base64
  Result<MinisignKeyPair> keys_;
};

void add_update_routes(Router& router, UpdateReleases& releases);
void add_update_control_routes(httplib::Server& server, UpdateReleases& releases);

}  // namespace vt::devservice
