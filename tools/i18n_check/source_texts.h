// The texts the native code hands to tr(): each one must have an entry in the dictionaries, or
// it shows in Russian whatever the language. Found by reading the sources as text, so the
// check needs nothing of the program it checks.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/i18n_check/dictionary_rules.h"

namespace vt::ui {

struct SourceText {
  std::string text;  // as the compiler sees it: adjacent literals joined, escapes resolved
  std::string file;
  size_t line = 0;  // of the call
};

// Every string literal that stands first among the arguments of tr( or tr_noop( in one
// source file, with the literals that directly follow it (a text split over several lines),
// outside comments, character literals and other string literals.
std::vector<SourceText> texts_passed_to_tr(std::string_view source, std::string_view file);

// The same for every *.cpp and *.h below the folders, in a stable order. Tests, fakes and test
// data are left out: their texts never reach a user. Files are named from the folder on
// ("webshell/shell.cpp").
std::vector<SourceText> native_texts(std::span<const std::filesystem::path> folders);

// One problem for each text that is not among `keys`, at the place of its call.
std::vector<Problem> texts_without_entry(const std::vector<SourceText>& texts,
                                         std::span<const std::string> keys);

}  // namespace vt::ui
