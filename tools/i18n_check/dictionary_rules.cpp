#include "tools/i18n_check/dictionary_rules.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/build_tokens.h"
#include "tools/i18n_check/source_texts.h"

namespace vt::ui {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Adds problems under one file name. The vector is held by reference, so it must outlive the
// reporter, and the const call operator can still append to it.
struct Reporter {
  std::string file;
  std::vector<Problem>& out;
  void operator()(size_t line, std::string message) const {
    out.push_back({file, line, std::move(message)});
  }
};

// Gives the first capture group of every match, so the pattern needs a group. Sorting makes the
// order in the text irrelevant and is what missing_from requires; repeats stay.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view open,
                   std::string_view close) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out.append(open).append(item).append(close);
  }
  return out;
}

// Names that are in `want` but not in `have` (both sorted; repeats count).
std::vector<std::string> missing_from(const std::vector<std::string>& want,
                                      const std::vector<std::string>& have) {
  std::vector<std::string> out;
  std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(out));
  return out;
}

bool has_blank_edge(const std::string& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// A translation may reorder marks but must use each as often as the key does. With the key "{n} of
// {n}" and the value "{n}", the lists are n, n and n, so one {n} is reported missing.
void compare_marks(const Reporter& report, size_t line, const std::string& key,
                   const std::string& value, const std::regex& pattern, std::string_view what,
                   std::string_view open, std::string_view close) {
  const auto in_key = matches(key, pattern);
  const auto in_value = matches(value, pattern);
  if (in_key == in_value) return;
  std::string message = std::string(what) + " differ from the key:";
  if (auto lost = missing_from(in_key, in_value); !lost.empty())
    message += " missing " + joined(lost, open, close) + ";";
  if (auto extra = missing_from(in_value, in_key); !extra.empty())
    message += " unexpected " + joined(extra, open, close) + ";";
  // Unequal lists differ in at least one direction, so the message ends in a semicolon here, and
  // that is what goes.
  message.pop_back();
  report(line, message);
}

void check_entry(std::string_view lang, const Reporter& report, size_t line,
                 const std::string& key, const std::string& value,
                 std::span<const std::string> known_tokens) {
  static const std::regex placeholder(R"(\{([A-Za-z0-9_]+)\})");
  static const std::regex token("@([A-Z0-9_]+)@");

  if (key.empty()) report(line, "empty key");
  if (has_blank_edge(key)) report(line, "key begins or ends with white space");
  // Ends the check here, so an empty value is not reported again for its marks or forms, and
  // front() and back() below have a character to read.
  if (value.empty()) {
    report(line, "empty value");
    return;
  }
  if (has_blank_edge(value)) report(line, "value begins or ends with white space");

  compare_marks(report, line, key, value, placeholder, "placeholders", "{", "}");
  compare_marks(report, line, key, value, token, "build tokens", "@", "@");
  // Looking at the key is enough: a token found only in the value was already reported as
  // unexpected by compare_marks.
  for (const auto& name : matches(key, token)) {
    if (std::find(known_tokens.begin(), known_tokens.end(), name) == known_tokens.end())
      report(line, "unknown build token @" + name + "@");
  }

  // Forms are separated by bars: "a|b|c" has two bars and so three forms.
  const auto forms = static_cast<int>(std::count(value.begin(), value.end(), '|')) + 1;
  // The key only tells that this is a plural set; the language decides how many forms the value
  // needs. For "kk" that is one, so its value has no bar even though the key has.
  if (key.find('|') != std::string::npos) {
    if (forms != plural_forms(lang))
      report(line, "plural set has " + std::to_string(forms) + " forms, " + std::string(lang) +
                       " needs " + std::to_string(plural_forms(lang)));
    else if (value.front() == '|' || value.back() == '|' || value.find("||") != std::string::npos)
      report(line, "plural set has an empty form");
  } else if (forms > 1) {
    report(line, "value has \"|\" but the key is not a plural set");
  }

  if ((lang == "en" || lang == "de") &&
      (value.find("«") != std::string::npos || value.find("»") != std::string::npos))
    report(line, std::string("value quotes with « »; ") +
                     (lang == "en" ? "English uses “ ”" : "German uses „ “"));
}

// Binary mode keeps CR and LF as they are in the file, which the line end check and the
// comparisons of copies depend on.
bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// The number of forms a plural value must have; a language not named here gets two.
int plural_forms(std::string_view lang) {
  if (lang == "uk" || lang == "be") return 3;
  if (lang == "kk") return 1;
  return 2;
}

// Works in two passes: first over the raw bytes for line ends, then over the split lines for
// entries. An entry that cannot be parsed is reported and left out of the returned keys, so
// check_folder can report it again as a key difference.
CheckedFile check_dictionary(std::string_view lang, std::string_view bytes,
                             std::span<const std::string> known_tokens) {
  CheckedFile result;
  const Reporter report{std::string(lang) + ".json", result.problems};

  // The mark is dropped after the report, or the first line would not equal "{" and no entry would
  // be checked.
  if (bytes.starts_with(kByteOrderMark)) {
    report(1, "file starts with a byte-order mark");
    bytes.remove_prefix(kByteOrderMark.size());
  }

  // Line ends: CR LF everywhere, including after the last line.
  // A file saved with the wrong line ends would list every line: name the first few.
  constexpr size_t kShown = 5;
  // Only LF advances the line number, so a bare CR is reported on the line that contains it. The
  // counters go on past kShown to feed the summaries below.
  size_t line = 1, bare_lf = 0, bare_cr = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      if ((i == 0 || bytes[i - 1] != '\r') && ++bare_lf <= kShown)
        report(line, "line ends in LF without CR");
      ++line;
    } else if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
      if (++bare_cr <= kShown) report(line, "CR without LF");
    }
  }
  // With 8 bare LFs, five are named above and this reports 3 more.
  if (bare_lf > kShown)
    report(0, std::to_string(bare_lf - kShown) + " more lines end in LF without CR");
  if (bare_cr > kShown) report(0, std::to_string(bare_cr - kShown) + " more bare CRs");
  if (!bytes.ends_with('\n')) report(line, "last line does not end in CR LF");

  std::vector<std::string> lines;
  // A final LF leaves start at the size, so no empty line is added after it. The CR is optional
  // here, so that a file with wrong line ends still gets its entries checked.
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string text(bytes.substr(start, end - start));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back(std::move(text));
    start = end + 1;
  }
  // The size test comes first because front() and back() need a line, and last_entry below
  // subtracts 2.
  if (lines.size() < 2 || lines.front() != "{" || lines.back() != "}") {
    report(lines.empty() ? 1 : lines.size(),
           "not one JSON object opened by \"{\" on the first line and closed by \"}\" on the last");
    return result;
  }

  std::map<std::string, size_t, std::less<>> first_line_of;
  // Index of the last line before the closing brace. For a file of just "{" and "}" it is 0 and
  // the loop does not run.
  const size_t last_entry = lines.size() - 2;
  for (size_t i = 1; i <= last_entry; ++i) {
    const size_t at = i + 1;
    std::string_view text = lines[i];
    // The quote is part of the test, so a third blank fails it as well.
    if (!text.starts_with("  \"")) {
      report(at, "entry is not indented by exactly two blanks");
      continue;
    }
    const bool comma = text.ends_with(',');
    if (i < last_entry && !comma) report(at, "entry does not end with a comma");
    if (i == last_entry && comma) report(at, "last entry ends with a comma");
    if (comma) text.remove_suffix(1);
    text.remove_prefix(2);

    // The line without its indent and comma becomes an object of its own, so a syntax error stays
    // within one entry. With exceptions off, a failed parse gives a discarded value.
    const auto entry = nlohmann::ordered_json::parse("{" + std::string(text) + "}", nullptr, false);
    if (entry.is_discarded() || entry.size() != 1) {
      report(at, "not one \"key\": \"value\" entry (or not valid UTF-8)");
      continue;
    }
    const auto member = entry.begin();
    const std::string key = member.key();
    const auto& value = member.value();
    if (!value.is_string()) {
      report(at, "value is not a string");
      continue;
    }
    const std::string& translation = value.get_ref<const std::string&>();
    // Writes the entry again and compares the text, which catches different spacing and needless
    // escapes such as "\/". dump() would throw on invalid UTF-8, but the parse above has already
    // rejected that.
    const std::string canonical =
        nlohmann::json(key).dump() + ": " + nlohmann::json(translation).dump();
    if (canonical != text) report(at, "entry is not written as \"key\": \"value\" with one blank");

    // emplace keeps the first entry, so a third copy of a key also points to the first line.
    if (auto [it, fresh] = first_line_of.emplace(key, at); !fresh)
      report(at, "duplicate key, first on line " + std::to_string(it->second));
    result.keys.push_back(key);
    check_entry(lang, report, at, key, translation, known_tokens);
  }
  return result;
}

// Reads the whole folder first, then goes through the languages in their fixed order, because a
// directory is listed in no particular order and the choice of reference must not depend on it.
std::vector<Problem> check_folder(const std::filesystem::path& folder, const FolderCheck& options) {
  std::vector<Problem> problems;
  std::vector<std::string> known_tokens;
  for (const auto& token : vt::i18n_build_tokens()) known_tokens.push_back(token.name);

  std::error_code ec;
  std::map<std::string, std::string> present;  // lang -> bytes
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    if (item.path().extension() != ".json") continue;
    const std::string lang = item.path().stem().string();
    const std::string file = item.path().filename().string();
    if (std::find(std::begin(kDictionaryLanguages), std::end(kDictionaryLanguages), lang) ==
        std::end(kDictionaryLanguages)) {
      problems.push_back({file, 0, "not a dictionary language (en, uk, be, kk, de, es)"});
      continue;
    }
    std::string bytes;
    if (!read_file(item.path(), bytes)) {
      problems.push_back({file, 0, "cannot be read"});
      continue;
    }
    present.emplace(lang, std::move(bytes));
  }
  // If the folder cannot be opened, the iterator equals the end and the loop above is skipped, so
  // the error is looked at here.
  if (ec) {
    problems.push_back({folder.string(), 0, "cannot list the folder: " + ec.message()});
    return problems;
  }

  std::string reference_lang;
  std::vector<std::string> reference_keys;
  for (std::string_view lang_view : kDictionaryLanguages) {
    const std::string lang(lang_view);
    const std::string file = lang + ".json";
    const auto found = present.find(lang);
    if (found == present.end()) {
      if (options.require_all) problems.push_back({file, 0, "missing"});
      continue;
    }
    auto checked = check_dictionary(lang, found->second, known_tokens);
    problems.insert(problems.end(), checked.problems.begin(), checked.problems.end());

    // The test is on the language, not the keys, since a file with a broken layout returns no
    // keys.
    if (reference_lang.empty()) {
      reference_lang = lang;
      reference_keys = checked.keys;
    } else if (checked.keys != reference_keys) {
      const auto diverge = std::mismatch(checked.keys.begin(), checked.keys.end(),
                                         reference_keys.begin(), reference_keys.end());
      const size_t index = static_cast<size_t>(diverge.first - checked.keys.begin());
      std::string message = "keys differ from " + reference_lang + ".json from entry " +
                            std::to_string(index + 1) + " on";
      if (diverge.second != reference_keys.end()) message += ": expected \"" + *diverge.second + "\"";
      // Sorted copies are for missing_from; the originals must keep file order for the comparison
      // above.
      auto sorted_ref = reference_keys, sorted_here = checked.keys;
      std::sort(sorted_ref.begin(), sorted_ref.end());
      std::sort(sorted_here.begin(), sorted_here.end());
      const auto lost = missing_from(sorted_ref, sorted_here);
      const auto extra = missing_from(sorted_here, sorted_ref);
      if (!lost.empty()) message += "; missing " + std::to_string(lost.size()) + ", first \"" + lost[0] + "\"";
      if (!extra.empty()) message += "; not in " + reference_lang + ".json " + std::to_string(extra.size()) + ", first \"" + extra[0] + "\"";
      // The lists differ, yet neither has a key the other lacks, so only the order is left.
      if (lost.empty() && extra.empty()) message += "; same keys in another order";
      problems.push_back({file, index + 2, message});
    }

    // The copies hold the text with build tokens filled in, so the file's bytes are filled the
    // same way before comparing.
    const std::string filled = vt::fill_build_tokens(found->second, vt::i18n_build_tokens());
    if (options.compare_embedded) {
      const auto embedded = std::find_if(options.embedded.begin(), options.embedded.end(),
                                         [&](const auto& e) { return e.lang == lang; });
      if (embedded == options.embedded.end())
        problems.push_back({file, 0, "not embedded in the program: build again"});
      else if (embedded->text != filled)
        problems.push_back({file, 0, "the program embeds other bytes than this file: build again"});
    }
    if (!options.generated.empty()) {
      std::string generated;
      if (!read_file(options.generated / file, generated))
        problems.push_back({file, 0, "no generated copy in " + options.generated.string()});
      else if (generated != filled)
        problems.push_back({file, 0, "the generated copy differs from this file: build again"});
    }
  }
  // Runs after the loop, when the reference keys are settled.
  if (!options.native_sources.empty()) {
    auto missing = texts_without_entry(native_texts(options.native_sources), reference_keys);
    problems.insert(problems.end(), missing.begin(), missing.end());
  }
  // The loop above starts from files that are present, so an embedded language without one is
  // found only here.
  if (options.compare_embedded) {
    for (const auto& embedded : options.embedded) {
      if (!present.count(std::string(embedded.lang)))
        problems.push_back({std::string(embedded.lang) + ".json", 0,
                            "embedded in the program but no longer in the folder: build again"});
    }
  }
  return problems;
}

}  // namespace vt::ui
