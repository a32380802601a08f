/*
 * Puts a yes-or-no question on standard error and takes the answer from one line of standard
 * input.
 */
#include "packaging/installer/confirm.h"

#include <unistd.h>

#include <iostream>

namespace vt::packaging {

Answer confirm_on_terminal(const std::string& question) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) return Answer::NoTerminal;
  std::cerr << question << " [Y/n] " << std::flush;
  std::string line;
  // End of input means no, whereas a blank line means yes.
  if (!std::getline(std::cin, line)) return Answer::No;
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return Answer::Yes;
  const std::string word = line.substr(first);
  // The Cyrillic letter takes several bytes, hence the prefix comparison.
  if (word[0] == 'y' || word[0] == 'Y' || word.rfind("д", 0) == 0 || word.rfind("Д", 0) == 0) return Answer::Yes;
  return Answer::No;
}

}  // namespace vt::packaging
