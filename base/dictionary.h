// One language's dictionary: Russian source text to translation, read from the JSON text of
// one ui/i18n/*.json file, and the list of dictionary texts compiled into the program.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace vt {

using Dictionary = std::map<std::string, std::string, std::less<>>;

// Reads one JSON object of string members; only white space may follow it. A text that is
// not such an object gives an empty dictionary, so that language falls back to Russian.
// Entries with an empty translation are left out: they count as missing.
Dictionary parse_dictionary(std::string_view json_text);

struct EmbeddedDictionary {
  std::string_view lang;
  std::string_view text;  // the bytes of ui/i18n/<lang>.json with the build's addresses filled in
};

// The dictionary texts of this build, in the order en, uk, be, kk, de, es (those that exist).
// Generated at build time from the files of ui/i18n.
std::span<const EmbeddedDictionary> embedded_dictionaries();

}  // namespace vt
