/*
 * Turns the arguments into a Switches value in one pass, comparing upper-case copies but cutting
 * the folder from the original text, so its letters keep their case.
 */
#include "packaging/installer/switches.h"

#include <algorithm>
#include <cctype>

namespace vt::packaging {
namespace {

std::string upper(std::string text) {
  // toupper is undefined for negative values, which the bytes of UTF-8 text can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

Switches parse_switches(const std::vector<std::string>& arguments) {
  Switches switches;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::string word = upper(argument);
    if (word == "/S") switches.silent = true;
    if (word == "/UPDATE") switches.update = true;
    if (word == "/P") switches.passive = true;
    // Only the last argument names the folder, so a folder may hold anything, blanks included.
    if (i + 1 == arguments.size() && word.rfind("/D=", 0) == 0) switches.folder = argument.substr(3);
  }
  // A bare "/D=" counts as no folder, so the caller goes on to its own choices.
  if (switches.folder && switches.folder->empty()) switches.folder.reset();
  return switches;
}

}  // namespace vt::packaging
