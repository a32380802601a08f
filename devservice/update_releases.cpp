/*
 * Holds at most one signed release in memory and answers update requests about it. publish checks
 * and signs a release and stores it with its signature under the mutex; answer_check compares the
 * client's version with it and offers a manifest, whose link leads to answer_package. After
 * withdraw, checks get 204 and packages 404. One group of routes serves the updating client, the
 * other drives publish and withdraw.
 */
#include "devservice/update_releases.h"

#include <algorithm>
#include <memory>

#include <fstream>
#include <sstream>

#include "base/semver.h"

namespace vt::devservice {
namespace {

using nlohmann::json;

// The key's path is a string literal set by the build, which lets the error message join it to its
// text at compile time.
Result<MinisignKeyPair> kept_keys() {
  std::ifstream in(VT_DEVSERVICE_UPDATE_KEY, std::ios::binary);
  if (!in) return fail("cannot read the update test key " VT_DEVSERVICE_UPDATE_KEY);
  std::stringstream text;
  text << in.rdbuf();
  return read_minisign_secret_key_file(text.str());
}

}  // namespace

// With VT_UPDATE_RECORD unset or empty, the script's output goes to /dev/null.
std::string stand_in_installer() {
  return "#!/bin/sh\n"
         "# A stand-in of the installer package: it records how it was started.\n"
         "printf '%s\\n' \"$@\" > \"${VT_UPDATE_RECORD:-/dev/null}\"\n";
}

UpdateReleases::UpdateReleases() : keys_(kept_keys()) {}

Status UpdateReleases::publish(UpdateRelease release) {
  if (!keys_) return keys_.error();
  // answer_check dereferences the parsed version without testing it, so a version that does not
  // parse must be stopped here.
  if (!parse_semver(release.version)) return fail("version is not a semantic version");
  if (release.package.empty()) release.package = stand_in_installer();
  const std::string comment = "timestamp:0\tfile:vtcdn-setup-" + release.version;
  // This copy is what gets signed, so a byte flipped below no longer matches the signature.
  std::string signed_bytes = release.package;
  MinisignKeyPair keys = *keys_;
  if (release.signing == UpdateSigning::AnotherKey) keys = minisign_key_pair_from_seed(std::string(32, '\x42'), "otherkey");
  std::string signature = base64_encode(minisign_sign(signed_bytes, keys, comment));
  // The package is not empty by now, so the middle index exists: 2 for 5 bytes, 0 for 1. The XOR
  // changes one bit and keeps the length.
  if (release.signing == UpdateSigning::FlippedByte) release.package[release.package.size() / 2] ^= 0x01;
  // Signing is finished before the lock is taken; release and signature then change together, so a
  // check cannot pair one with the other's predecessor.
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
  signature_ = std::move(signature);
  return ok();
}

void UpdateReleases::withdraw() {
  std::lock_guard lock(mutex_);
  release_.reset();
}

void UpdateReleases::answer_check(const httplib::Request& req, httplib::Response& res, const std::string& api_base) {
  const std::string target = req.matches[1], arch = req.matches[2];
  auto current = parse_semver(std::string(req.matches[3]));
  std::lock_guard lock(mutex_);
  // An equal version is not offered: with 1.4.0 published, a client at 1.4.0 gets 204 and one at
  // 1.3.9 gets the manifest. A current version that does not parse also gets 204.
  if (!release_ || !current || compare_semver(*parse_semver(release_->version), *current) <= 0) {
    res.status = 204;
    return;
  }
  const std::string url = api_base + "/app/desktop/update/package/" + release_->version;
  json manifest = {{"version", release_->version}};
  manifest["notes"] = release_->notes ? json(*release_->notes) : json(nullptr);
  manifest["pub_date"] = release_->pub_date ? json(*release_->pub_date) : json(nullptr);
  json download = {{"url", url}, {"signature", signature_}};
  // Per platform, "linux" and "x86_64" give the member "linux-x86_64"; otherwise url and signature
  // sit at the top level.
  if (release_->per_platform) {
    manifest["platforms"] = {{target + "-" + arch, download}};
  } else {
    manifest.update(download);
  }
  send_json(res, 200, manifest);
}

void UpdateReleases::answer_package(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  if (!release_ || std::string(req.matches[1]) != release_->version) return send_detail(res, 404, "no such package");
  res.status = 200;
  if (release_->with_length) {
    res.set_content(release_->package, "application/octet-stream");
    return;
  }
  // The provider runs after this method has returned and released the lock, so it holds its own
  // shared copy, which a withdrawal cannot take away.
  auto bytes = std::make_shared<std::string>(release_->package);
  res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
    if (offset < bytes->size()) {
      // 10000 bytes go out as 4096, 4096 and 1808; the call at offset 10000 then ends the body.
      sink.write(bytes->data() + offset, std::min<size_t>(4096, bytes->size() - offset));
    } else {
      sink.done();
    }
    return true;
  });
}

void add_update_routes(Router& router, UpdateReleases& releases) {
  router.get(R"(/app/desktop/update/package/([^/]+))",
             [&releases](const httplib::Request& req, httplib::Response& res) { releases.answer_package(req, res); });
  // This pattern needs three segments after "update/" and the package route has two, so no path
  // matches both.
  router.get(R"(/app/desktop/update/([^/]+)/([^/]+)/([^/]+))", [&releases, &router](const httplib::Request& req, httplib::Response& res) {
    releases.answer_check(req, res, router.context().api_base);
  });
}

void add_update_control_routes(httplib::Server& server, UpdateReleases& releases) {
  // {"version", "notes", "pub_date", "platforms": bool, "package": text, "signing": "good" |
  // "another-key" | "flipped-byte", "length": bool}
  server.Post("/update/publish", [&releases](const httplib::Request& req, httplib::Response& res) {
    // An empty body is read as {} and broken JSON as a discarded value; both end in the 422 below.
    json body = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (!body.is_object() || !body.contains("version") || !body["version"].is_string()) {
      return send_detail(res, 422, "version is required");
    }
    UpdateRelease release;
    release.version = body["version"].get<std::string>();
    if (body.contains("notes") && body["notes"].is_string()) release.notes = body["notes"].get<std::string>();
    if (body.contains("pub_date") && body["pub_date"].is_string()) release.pub_date = body["pub_date"].get<std::string>();
    release.per_platform = body.value("platforms", false);
    release.package = body.value("package", std::string());
    release.with_length = body.value("length", true);
    const std::string signing = body.value("signing", std::string("good"));
    if (signing == "another-key") release.signing = UpdateSigning::AnotherKey;
    else if (signing == "flipped-byte") release.signing = UpdateSigning::FlippedByte;
    else if (signing != "good") return send_detail(res, 422, "signing is good, another-key or flipped-byte");
    if (auto published = releases.publish(std::move(release)); !published) return send_detail(res, 422, published.error().message);
    send_json(res, 200, json{{"ok", true}});
  });
  server.Delete("/update", [&releases](const httplib::Request&, httplib::Response& res) {
    releases.withdraw();
    send_json(res, 200, json{{"ok", true}});
  });
}

}  // namespace vt::devservice
