/*
 * Supplies this build's service addresses as named tokens and replaces their @NAME@ marks in
 * dictionary text. i18n_build_tokens takes values from the build settings; fill_build_tokens lets
 * fill_marked_names find the marks and answers each name with an escaped value, or with nothing
 * when the name is unknown.
 */
#include "base/build_tokens.h"

#include <cstdio>

#include "base/build_settings.h"
#include "base/fill_marked_names.h"

namespace vt {
namespace {

std::string origin_of(std::string_view address) {
  const size_t scheme_end = address.find("://");
  const size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  return std::string(address.substr(0, address.find('/', host_start)));
}

std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out.append(escaped);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string host_of(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end != std::string_view::npos) address.remove_prefix(scheme_end + 3);
  return std::string(address.substr(0, address.find('/')));
}

std::vector<BuildToken> i18n_build_tokens() {
  return {
      {"DIRECT_UPLOAD_HOST", std::string(build::kDirectUploadHost)},
      {"API_HOST", host_of(build::kApiBase)},
      // The service's web pages, its account page among them, live on the public CDN host.
      {"ACCOUNT_PAGE", origin_of(build::kCdnBase) + "/account/"},
  };
}

std::string fill_build_tokens(std::string_view json_text, const std::vector<BuildToken>& tokens) {
  return fill_marked_names(json_text, '@', '@', [&](std::string_view name) -> std::optional<std::string> {
    const BuildToken* token = nullptr;
    // The loop runs to the end, so the last of several tokens with one name wins.
    for (const auto& candidate : tokens)
      if (candidate.name == name) token = &candidate;
    if (!token) return std::nullopt;
    return json_escaped(token->value);
  });
}

}  // namespace vt
