// A few dictionary texts name a service address (the direct upload host, the API host, the
// account page). The files in ui/i18n hold a token such as @API_HOST@ there, and the build
// fills it with this build's address when it generates the dictionaries that the program and
// the pages use, so a build with other addresses still finds its texts in the dictionaries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct BuildToken {
  std::string name;   // written @name@ in the dictionary files
  std::string value;  // the text that replaces it
};

// The tokens and values of this build, taken from its build settings.
std::vector<BuildToken> i18n_build_tokens();

// The host (with port) of an address such as "https://api.example:8443/v1": "api.example:8443".
std::string host_of(std::string_view address);

// Replaces each known @name@ of a dictionary's JSON text by the value, escaped for a JSON
// string; an @...@ that is not a known token stays as written.
std::string fill_build_tokens(std::string_view json_text, const std::vector<BuildToken>& tokens);

}  // namespace vt
