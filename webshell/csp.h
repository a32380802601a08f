// The content security policy of every page of the page set, and the script hashes it names.
// One rule, also implemented by the page-test harness; keep both sides in step:
//
//   hashed files  every file of the page set whose path ends in ".js", in every folder
//   hash          SHA-256 of the file's bytes after each CR LF pair is replaced by LF (a lone CR
//                 stays), written "'sha256-" + standard Base64 with "=" padding + "'"
//   order         sorted by byte-wise comparison of those texts; equal texts all stay
//   policy        "default-src 'self'; connect-src ipc: ipc://localhost; "
//                 "img-src 'self' data: <cdn origin> shot: shot://localhost; style-src 'self'; "
//                 "script-src 'self'" + " " + each hash in order
//                 <cdn origin> is scheme://host[:port] of the public CDN base as the build sets it
//
// The setup program's one page has no script hashes and no other image source: its policy is
// exactly the four directives of setup_content_security_policy().
//
// Custom schemes are addressed on this platform as "<scheme>://localhost/<path>".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vt::webshell {

// "'sha256-…'" for one script's text.
std::string script_hash_source(std::string_view script_text);

// scheme://host[:port] of an absolute address, lower-cased scheme and host; empty if none.
std::string origin_of(std::string_view url);

// The full policy header value for every HTML page of the set.
std::string page_content_security_policy(std::string_view cdn_base,
                                         std::span<const std::string_view> script_hashes);

// The policy of the setup program's page.
std::string setup_content_security_policy();

// The address under which a page reaches a resource of a custom scheme on this platform.
std::string custom_scheme_url(std::string_view scheme, std::string_view path);

}  // namespace vt::webshell
