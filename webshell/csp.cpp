/*
 * Builds the text of the content security policies and the pieces they need: script hashes, the
 * origin of an address and custom scheme addresses. The page policy takes its image origin from
 * origin_of and its script hashes as ready texts, which script_hash_source can make. The functions
 * keep no state, so they can be called in any order.
 */
#include "webshell/csp.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <string>

namespace vt::webshell {
namespace {

std::string base64(const unsigned char* data, size_t size) {
  // Every 3 bytes, or part of 3, become 4 characters: a 32-byte digest gives 4 * 11 = 44.
  // EVP_EncodeBlock also writes a zero after them, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                static_cast<int>(size));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, so a char above 127 must go through unsigned char
  // first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string script_hash_source(std::string_view script_text) {
  std::string normalised;
  normalised.reserve(script_text.size());
  for (size_t i = 0; i < script_text.size(); ++i) {
    // Drops a CR only when an LF follows: "a\r\nb\rc" is hashed as "a\nb\rc".
    if (script_text[i] == '\r' && i + 1 < script_text.size() && script_text[i + 1] == '\n') continue;
    normalised.push_back(script_text[i]);
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(normalised.data()), normalised.size(),
         digest.data());
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

std::string origin_of(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  std::string_view authority = url.substr(scheme_end + 3, authority_end == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : authority_end - scheme_end - 3);
  // Credentials in an address are never part of its origin.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return lower(url.substr(0, scheme_end)) + "://" + lower(authority);
}

std::string setup_content_security_policy() {
  return "default-src 'self'; connect-src ipc: ipc://localhost; img-src 'self' data:; style-src 'self'";
}

std::string page_content_security_policy(std::string_view cdn_base,
                                         std::span<const std::string_view> script_hashes) {
  // The order of the pieces matters: the CDN origin is added while img-src is still the open
  // directive, and script-src comes last so that the hashes below join it. They are added in the
  // order given, without sorting.
  std::string policy =
      "default-src 'self'; connect-src ipc: ipc://localhost; img-src 'self' data:";
  if (std::string cdn = origin_of(cdn_base); !cdn.empty()) policy += " " + cdn;
  policy += " shot: shot://localhost; style-src 'self'; script-src 'self'";
  for (std::string_view hash : script_hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

std::string custom_scheme_url(std::string_view scheme, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = std::string(scheme) + "://localhost";
  if (path.empty() || path[0] != '/') url += '/';
  // Works on bytes, so a UTF-8 letter becomes several escapes: "б" turns into %D0%B1. A percent
  // sign is escaped too, so the path must come in unescaped: "%20" would turn into "%2520".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

}  // namespace vt::webshell
