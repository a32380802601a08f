/*
 * Builds the address to ask for updates and sorts the server's answer into a newer release, no
 * update, or a failure with its message. The answer is judged from the outside in: status, JSON,
 * version, platform entry, then address and signature, and the first test that settles it ends the
 * reading. No state is kept between calls.
 */
#include "desktop/shell/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include "base/semver.h"

namespace vt::shell {
namespace {

Failure bad(std::string what) { return fail(std::move(what), FailureKind::Other); }

// A member of another type, such as a numeric version, counts as absent.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The search resumes behind the inserted text, so a value that contains the placeholder itself is
// not expanded again in that pass. `what` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string update_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                            std::string_view current_version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

Result<std::optional<FoundUpdate>> read_update_manifest(long status, std::string_view body,
                                                        std::string_view current_version) {
  if (status == 204) return std::optional<FoundUpdate>{};
  if (status != 200) return bad("the update server answered with status " + std::to_string(status));
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so fails
  // the same test.
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return bad("the update manifest is not a JSON object");
  auto version = text_member(manifest, "version");
  auto parsed = version ? parse_semver(*version) : std::nullopt;
  if (!parsed) return bad("the update manifest has no valid version");
  auto current = parse_semver(current_version);
  // Comes before the download is looked at, so an old release without an address is "none", not a
  // failure. With 0.37.0 running, 0.37.0 and 0.36.1 stop here while 0.38.0-rc.1 goes on. If the
  // running version cannot be parsed, the comparison is skipped and any valid version is offered.
  if (current && compare_semver(*parsed, *current) <= 0) return std::optional<FoundUpdate>{};

  FoundUpdate found;
  found.version = *version;
  found.notes = text_member(manifest, "notes");
  found.pub_date = text_member(manifest, "pub_date");
  // The download of this platform wins over one at the top level.
  const nlohmann::json* download = &manifest;
  // Once "platforms" is an object it decides alone: a missing entry fails even if the top level
  // has an address. Any other type, such as a boolean, is ignored and the top level is used.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    auto mine = platforms->find(std::string(kUpdatePlatform));
    if (mine == platforms->end() || !mine->is_object()) {
      return bad("the update manifest has no download for " + std::string(kUpdatePlatform));
    }
    download = &*mine;
  }
  auto url = text_member(*download, "url");
  auto signature = text_member(*download, "signature");
  if (!url || url->empty()) return bad("the update manifest has no download address");
  if (!signature || signature->empty()) return bad("the update manifest has no signature");
  found.url = *url;
  found.signature = *signature;
  return std::optional<FoundUpdate>(std::move(found));
}

}  // namespace vt::shell
