// The page set: the files of a page folder, compressed at build time (one brotli stream per
// file) and compiled into the program, with the hashes of its scripts for the content
// security policy. The shell serves it from memory through its custom scheme.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::webshell {

struct PageEntry {
  std::string_view path;     // "/" + path inside the folder, "/" as separator
  std::string_view brotli;   // the file's bytes as one brotli stream
};

struct PageSet {
  std::span<const PageEntry> entries;            // sorted by path
  std::span<const std::string_view> script_hashes;  // see csp.h for the rule
};

// The entry that serves `request_path` (already percent-decoded): the exact path, else the
// path with ".html", else the path followed by "/index.html", else "/index.html"; an empty
// path or "/" means "/index.html". Null only when the set has no "/index.html" either.
const PageEntry* find_page(const PageSet& set, std::string_view request_path);

// The entry stored under exactly `path`, or null.
const PageEntry* find_exact(const PageSet& set, std::string_view path);

// The file's original bytes.
Result<std::string> decode_page(const PageEntry& entry);

// The Content-Type sent for a path, by its extension ("application/octet-stream" if unknown).
std::string_view content_type_for(std::string_view path);

// True for paths served as HTML, which carry the content security policy header.
bool is_html_path(std::string_view path);

}  // namespace vt::webshell
