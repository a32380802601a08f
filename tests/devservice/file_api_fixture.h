// The development service in-process on ephemeral ports, in a private temp folder, with a fake
// clock, talked to through the project's own blocking HTTP client as the desktop client would.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/service/transport/api_transport.h"
#include "devservice/service.h"

namespace vt::devservice::testing {

using nlohmann::json;

// One reply as a test looks at it: the status (0 without a reply), the body, parsed when it is
// JSON, the headers, and the transport error when the reply broke off or never came.
struct Reply {
  long status = 0;
  std::string body;
  json data;  // null when the body is not JSON
  service::HeaderList headers;
  std::optional<service::HttpError> error;

  std::optional<std::string> header(const std::string& name) const;
};

// A part of a multipart form: a text field, or a file when `filename` is set.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> filename;
};

class FileApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts, on the same state folder) the service.
  void start();
  void restart();

  DevService& service() { return *service_; }
  const std::string& key() const { return key_; }
  std::string api() const { return service_->api_base(); }
  std::string uploads() const { return service_->upload_base(); }
  std::string control_base() const { return service_->control_base(); }
  // A file's address as the client builds it: the public CDN base and the raw stored name.
  std::string url_of(const std::string& domain, const std::string& folder, const std::string& stored) const;

  // A request with the account key, to `base` (the API listener when empty).
  Reply call(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
             const std::optional<std::string>& key = std::nullopt, const std::string& base = "");
  Reply get(const std::string& path) { return call("GET", path); }
  // A GET with headers of its own (a Range), and a POST of a raw body of any type.
  Reply get_with(const std::string& path, const service::HeaderList& headers, bool parse = true);
  Reply raw_post(const std::string& path, const std::string& content_type, std::string body);
  Reply post(const std::string& path, const json& body) { return call("POST", path, body); }
  // `parse` false leaves `data` null, for bodies a test reads its own way.
  Reply send(service::HttpRequest request, bool parse = true);
  // The control API, as a test or the operator uses it.
  Reply control(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt);
  // A multipart POST or PUT, as the uploads send it.
  Reply form(const std::string& method, const std::string& url, const std::vector<FormPart>& parts,
             const std::optional<std::string>& key = std::nullopt);
  Reply upload(const std::string& base, const std::vector<FormPart>& parts) { return form("POST", base + "/upload", parts); }

  // Creates a file through the control API (the operator, or another device) and returns its
  // record (id, url, etag and the feed's members).
  json put_file(const std::string& domain, const std::string& folder, const std::string& path,
                const std::string& content);
  // The whole feed from a cursor (a full listing without one), page by page.
  std::vector<json> feed(std::optional<std::string>& cursor, int limit = 500);
  std::string head_cursor();

  FakeClock clock_;
  vt::testing::TempFolder folder_{"vt-devservice-api"};

 private:
  std::unique_ptr<DevService> service_;
  std::unique_ptr<service::HttpClient> client_;
  std::string key_;
};

// Percent-encodes every byte but letters, digits and "-._~" (the client's query encoding).
std::string query_encode(const std::string& text);

}  // namespace vt::devservice::testing
