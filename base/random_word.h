// Short random words of lower-case letters and digits, for names of temporary files that must not
// meet a name already there (the caller still creates with O_EXCL and tries again on a clash).
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace vt {

inline std::string random_word(std::size_t length) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string word(length, 'a');
  for (char& c : word) c = kLetters[pick(generator)];
  return word;
}

}  // namespace vt
