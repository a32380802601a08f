/*
 * Finds the literals passed to tr() and tr_noop() in one forward pass over the source text. A
 * small reader knows just enough of the C++ lexical rules to step over comments, strings and
 * character literals and to resolve escapes; the scan on top of it recognises the calls. The
 * folder walk feeds it file by file, and the last step looks the texts up among the dictionary
 * keys. That lookup compares bytes, so a literal must come out just as the compiler would build
 * it.
 */
#include "tools/i18n_check/source_texts.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>

namespace vt::ui {
namespace {

// The ranges are spelled out because std::isalnum depends on the locale and is undefined for
// negative char values, which UTF-8 bytes can be.
bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that hex_digit accepts. Setting bit 0x20 makes a letter lower case: 'C'
// becomes 'c', and 'c' - 'a' + 10 gives 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Lead byte first, then six bits in each following byte. U+00E9 takes the second branch: 0xC0 | 3
// is 0xC3 and 0x80 | 0x29 is 0xA9.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads C++ source text: skips what is not code and hands over string literals.
class Reader {
 public:
  explicit Reader(std::string_view source) : s_(source) {}

  bool done() const { return at_ >= s_.size(); }
  // Gives '\0' beyond the end, so callers can look ahead without checking the length.
  char peek(size_t ahead = 0) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }
  size_t line() const { return line_; }

  // Every move goes through here, which keeps line_ in step with at_. It stops at the end of the
  // text, so the closing advance() after an unterminated comment or literal does nothing.
  void advance(size_t count = 1) {
    for (size_t i = 0; i < count && at_ < s_.size(); ++i, ++at_) {
      if (s_[at_] == '\n') ++line_;
    }
  }

  // Skips blanks, line ends and comments.
  void skip_space() {
    for (;;) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        while (!done() && peek() != '\n') advance();
      } else if (c == '/' && peek(1) == '*') {
        advance(2);
        while (!done() && !(peek() == '*' && peek(1) == '/')) advance();
        advance(2);
      } else {
        return;
      }
    }
  }

  // True when a string literal starts here, with or without an encoding prefix.
  bool at_literal() const {
    // A prefix letter alone decides nothing: `user` gives length 1, but the next character is no
    // quote, so it is read as a name.
    const size_t length = prefix_length();
    return peek(length) == '"' || (peek(length) == 'R' && peek(length + 1) == '"');
  }

  // Reads the literal that starts here and gives its text.
  std::string literal() {
    // The caller must have seen at_literal() return true; the quote is stepped over without
    // another check.
    advance(prefix_length());
    std::string text;
    if (peek() == 'R') {
      advance(2);  // R"
      std::string delimiter;
      while (!done() && peek() != '(' && peek() != '\n') {
        delimiter += peek();
        advance();
      }
      advance();
      // For R"x(tr("б"))x" the end mark is )x", so quotes and brackets before it are plain text.
      // Escapes stay unresolved in this form.
      const std::string end = ")" + delimiter + "\"";
      while (!done() && s_.substr(at_, end.size()) != end) {
        text += peek();
        advance();
      }
      advance(end.size());
      return text;
    }
    advance();  // "
    // Stopping at a line end confines an unclosed quote to its own line.
    while (!done() && peek() != '"' && peek() != '\n') {
      if (peek() != '\\') {
        text += peek();
        advance();
        continue;
      }
      advance();
      escape(text);
    }
    advance();
    return text;
  }

  // Skips a character literal, so that '"' is not read as the start of a string.
  void skip_char_literal() {
    advance();
    while (!done() && peek() != '\'' && peek() != '\n') {
      // The character after a backslash is skipped with it, or '\'' would seem to end at its
      // second quote.
      if (peek() == '\\') advance();
      advance();
    }
    advance();
  }

  std::string identifier() {
    std::string name;
    while (!done() && identifier_char(peek())) {
      name += peek();
      advance();
    }
    return name;
  }

 private:
  // u8, u, U or L before a literal's quote or raw R.
  size_t prefix_length() const {
    // Must come before the test for a single u, which would give length 1 and leave the 8 in front
    // of the quote.
    if (peek() == 'u' && peek(1) == '8') return 2;
    if (peek() == 'u' || peek() == 'U' || peek() == 'L') return 1;
    return 0;
  }

  // Starts behind the backslash and appends the resolved character or bytes.
  void escape(std::string& text) {
    const char c = peek();
    advance();
    switch (c) {
      case 'n': text += '\n'; return;
      case 't': text += '\t'; return;
      case 'r': text += '\r'; return;
      case 'a': text += '\a'; return;
      case 'b': text += '\b'; return;
      case 'f': text += '\f'; return;
      case 'v': text += '\v'; return;
      case 'x': {
        uint32_t value = 0;
        // Takes as many digits as follow, as C++ does: \x41 gives 4 * 16 + 1 = 65, the letter A.
        while (hex_digit(peek())) {
          value = value * 16 + static_cast<uint32_t>(hex_value(peek()));
          advance();
        }
        text += static_cast<char>(value & 0xFF);
        return;
      }
      case 'u':
      case 'U': {
        uint32_t value = 0;
        for (int i = 0; i < (c == 'u' ? 4 : 8) && hex_digit(peek()); ++i) {
          value = value * 16 + static_cast<uint32_t>(hex_value(peek()));
          advance();
        }
        append_utf8(text, value);
        return;
      }
      default:
        if (c >= '0' && c <= '7') {
          uint32_t value = static_cast<uint32_t>(c - '0');
          // The first digit is already read, so at most two more belong to the escape: \101 gives
          // 64 + 0 + 1 = 65.
          for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) {
            value = value * 8 + static_cast<uint32_t>(peek() - '0');
            advance();
          }
          text += static_cast<char>(value & 0xFF);
          return;
        }
        text += c;  // \" \' \\ \?
    }
  }

  std::string_view s_;
  size_t at_ = 0;
  size_t line_ = 1;
};

bool left_out(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  for (std::string_view suffix : {"_test.cpp", "_fake.h", "_fake.cpp", "_testing.h"}) {
    if (name.ends_with(suffix)) return true;
  }
  // Whole path components are compared, so a folder named "testing_tools" is still read.
  for (const auto& part : path) {
    if (part == "testing" || part == "testdata") return true;
  }
  return false;
}

}  // namespace

std::vector<SourceText> texts_passed_to_tr(std::string_view source, std::string_view file) {
  std::vector<SourceText> found;
  Reader reader(source);
  // Set after a number, so that the quote in 1'000 is taken as a separator and does not start a
  // character literal.
  bool after_identifier_char = false;
  while (!reader.done()) {
    const char c = reader.peek();
    if (c == '/' && (reader.peek(1) == '/' || reader.peek(1) == '*')) {
      reader.skip_space();
      after_identifier_char = false;
      continue;
    }
    // Tested before names, because a prefix such as u8 or R would otherwise be read as an
    // identifier.
    if (!after_identifier_char && reader.at_literal()) {
      (void)reader.literal();
      continue;
    }
    if (c == '\'' && !after_identifier_char) {
      reader.skip_char_literal();
      continue;
    }
    if (identifier_char(c) && !after_identifier_char) {
      const size_t line = reader.line();
      // Reading the whole name at once keeps `str` and `tr2` from matching, while core::tr matches
      // because the colons end the name before it.
      const std::string name = reader.identifier();
      // A number may go on with digit separators (1'000), which open no character literal.
      after_identifier_char = name[0] >= '0' && name[0] <= '9';
      if (name != "tr" && name != "tr_noop") continue;
      reader.skip_space();
      if (reader.peek() != '(') continue;
      reader.advance();
      std::string text;
      bool any = false;
      for (reader.skip_space(); reader.at_literal(); reader.skip_space()) {
        text += reader.literal();
        any = true;
      }
      // The flag, not the text, tells whether a literal stood there, so tr("") is still handed on.
      // Scanning resumes right after the literals, so a tr() nested in later arguments is found
      // too.
      if (any) found.push_back({std::move(text), std::string(file), line});
      continue;
    }
    after_identifier_char = identifier_char(c);
    reader.advance();
  }
  return found;
}

std::vector<SourceText> native_texts(std::span<const std::filesystem::path> folders) {
  std::vector<SourceText> texts;
  for (const auto& folder : folders) {
    // Directory iteration has no fixed order; the set sorts the paths and keeps the report stable.
    std::set<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const auto& path = it->path();
      if (!it->is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      // Judged relative to the folder, so that a parent directory named "testing" does not exclude
      // everything.
      if (left_out(path.lexically_relative(folder))) continue;
      files.insert(path);
    }
    // Taking the parent keeps the folder's own name in the report: for root/webshell the base is
    // root. Folders should come without a trailing slash, since parent_path() would then remove
    // only the slash.
    const auto base = folder.lexically_normal().parent_path();
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto found = texts_passed_to_tr(source, path.lexically_relative(base).string());
      texts.insert(texts.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
  }
  return texts;
}

std::vector<Problem> texts_without_entry(const std::vector<SourceText>& texts,
                                         std::span<const std::string> keys) {
  const std::set<std::string, std::less<>> known(keys.begin(), keys.end());
  std::vector<Problem> problems;
  for (const auto& text : texts) {
    // A text used in several calls gives one problem per call, each with its own place.
    if (known.count(text.text)) continue;
    problems.push_back({text.file, text.line, "text passed to tr() has no entry in the dictionaries: \"" + text.text + "\""});
  }
  return problems;
}

}  // namespace vt::ui
