// The rules every dictionary file of ui/i18n keeps, checked byte by byte: the program embeds
// these bytes and the pages load them, so a slip in one file shows as an untranslated or
// broken text in one language only, long after the change.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/dictionary.h"

namespace vt::ui {

struct Problem {
  std::string file;  // "en.json"
  size_t line = 0;   // 1-based; 0 when the problem is not tied to a line
  std::string message;
};

// The dictionary languages in the order the files are compared in; the first present file
// gives the reference key list.
inline constexpr std::string_view kDictionaryLanguages[] = {"en", "uk", "be", "kk", "de", "es"};

// Number of "|" forms a plural set has in each language (Russian keys have three).
int plural_forms(std::string_view lang);

struct CheckedFile {
  std::vector<std::string> keys;  // in file order, as far as they could be read
  std::vector<Problem> problems;
};

// Checks one file's bytes: UTF-8 without byte-order mark, CR LF line ends, one entry per line
// with a two-blank indent, no duplicate key, no empty value, the key's placeholders and build
// tokens kept by name, the plural forms of the language, and the language's quotation marks.
CheckedFile check_dictionary(std::string_view lang, std::string_view bytes,
                             std::span<const std::string> known_tokens);

struct FolderCheck {
  bool require_all = false;  // a missing language file is a problem
  // Dictionaries as the program embeds them; each must equal its file with the build's tokens
  // filled in. Empty span: not compared.
  std::span<const vt::EmbeddedDictionary> embedded;
  bool compare_embedded = false;
  // Folder of the filled files that the page set carries; empty: not compared.
  std::filesystem::path generated;
  // Folders of native code whose texts passed to tr() must all have an entry; none: not checked.
  std::vector<std::filesystem::path> native_sources;
};

// Checks every *.json of the folder, that they all hold the reference keys in the same order,
// the embedded and generated copies, and that the native code's texts all have an entry.
std::vector<Problem> check_folder(const std::filesystem::path& folder, const FolderCheck& options);

}  // namespace vt::ui
