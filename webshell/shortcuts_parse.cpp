/*
 * Turns a typed combination such as "Ctrl+Shift+S" into a Shortcut with one id and one accelerator
 * for its different spellings. parse_shortcut cuts the text at each plus sign, lower-cases the
 * part and looks it up first as a modifier, then as a key. Modifiers gather as bits until the
 * single key is found, and the id and accelerator are built from the result at the end. Bad input
 * comes back as a Parse failure with a translated text.
 */
#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "base/translate.h"
#include "webshell/shortcuts.h"

namespace vt::webshell {
namespace {

// tolower is undefined for negative values, and bytes of non-ASCII text can be negative as plain
// char, hence the unsigned parameter.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Expects a lower-cased name. An empty result is no error yet, since the part may still be a key.
std::optional<uint32_t> modifier(const std::string& name) {
  static const std::map<std::string, uint32_t> names = {
      {"ctrl", kModCtrl},   {"control", kModCtrl}, {"alt", kModAlt},     {"option", kModAlt},
      {"shift", kModShift}, {"super", kModSuper},  {"meta", kModSuper},  {"cmd", kModSuper},
      {"command", kModSuper}, {"win", kModSuper},
  };
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// The key's X keysym; letters as their lower-case keysym, the form key events report.
std::optional<uint32_t> key(const std::string& name) {
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    return static_cast<uint32_t>(name[0]);  // keysyms of a–z and 0–9 are their ASCII codes
  }
  // F1 to F24 have consecutive keysyms: "f12" reads as 1, then 1 * 10 + 2 = 12, and gives F1 + 11.
  // A lone "f" was already taken as a letter above, and no name in the table below starts with f,
  // so returning early loses nothing.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      number = number * 10 + (name[i] - '0');
    }
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + static_cast<uint32_t>(number - 1);
    return std::nullopt;
  }
  // Aliases share a keysym and therefore an id. The plus key needs its name here because the sign
  // itself separates parts.
  static const std::map<std::string, uint32_t> names = {
      {"printscreen", GDK_KEY_Print}, {"print", GDK_KEY_Print},     {"space", GDK_KEY_space},
      {"tab", GDK_KEY_Tab},           {"enter", GDK_KEY_Return},    {"return", GDK_KEY_Return},
      {"escape", GDK_KEY_Escape},     {"esc", GDK_KEY_Escape},      {"backspace", GDK_KEY_BackSpace},
      {"delete", GDK_KEY_Delete},     {"insert", GDK_KEY_Insert},   {"home", GDK_KEY_Home},
      {"end", GDK_KEY_End},           {"pageup", GDK_KEY_Page_Up},  {"pagedown", GDK_KEY_Page_Down},
      {"up", GDK_KEY_Up},             {"down", GDK_KEY_Down},       {"left", GDK_KEY_Left},
      {"right", GDK_KEY_Right},       {"arrowup", GDK_KEY_Up},      {"arrowdown", GDK_KEY_Down},
      {"arrowleft", GDK_KEY_Left},    {"arrowright", GDK_KEY_Right}, {"plus", GDK_KEY_plus},
      {"minus", GDK_KEY_minus},       {"equal", GDK_KEY_equal},     {"comma", GDK_KEY_comma},
      {"period", GDK_KEY_period},     {"slash", GDK_KEY_slash},     {"backslash", GDK_KEY_backslash},
      {"semicolon", GDK_KEY_semicolon}, {"quote", GDK_KEY_apostrophe},
      {"backquote", GDK_KEY_grave},   {"bracketleft", GDK_KEY_bracketleft},
      {"bracketright", GDK_KEY_bracketright},
  };
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

Failure parse_failure(std::string text) {
  return fail(std::move(text), FailureKind::Parse);
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view combination) {
  Shortcut shortcut;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t end = combination.find('+', start);
    std::string_view part =
        combination.substr(start, end == std::string_view::npos ? end : end - start);
    // Catches "Ctrl++S" and also "Ctrl+", where start equals the length and substr yields an empty
    // tail.
    if (part.empty()) {
      return parse_failure(tr("Пустая часть в сочетании «{combo}»",
                                    {{"combo", std::string(combination)}}));
    }
    std::string name = lower(part);
    // Modifiers count only before the key: in "S+Ctrl" the second part is looked up as a key and
    // reported as unknown. A repeated modifier sets the same bit again and changes nothing.
    if (auto mod = modifier(name); mod && !have_key) {
      shortcut.modifiers |= *mod;
    } else if (auto sym = key(name)) {
      if (have_key) {
        return parse_failure(tr("В сочетании «{combo}» больше одной клавиши",
                                      {{"combo", std::string(combination)}}));
      }
      have_key = true;
      shortcut.keysym = *sym;
    } else {
      return parse_failure(tr("Неизвестная клавиша «{key}»", {{"key", std::string(part)}}));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!have_key) {
    return parse_failure(tr("В сочетании «{combo}» нет клавиши",
                                  {{"combo", std::string(combination)}}));
  }
  // The keysyms accepted above fit in 16 bits, so the halves cannot overlap. Ctrl+Shift+S has
  // modifiers 2 | 1 = 3 and keysym 0x73, giving 0x30073.
  shortcut.id = shortcut.modifiers << 16 | shortcut.keysym;
  // Appended in a fixed order, whatever order was typed, so "Shift+Ctrl+S" also becomes
  // "<Ctrl><Shift>s".
  if (shortcut.modifiers & kModCtrl) shortcut.accelerator += "<Ctrl>";
  if (shortcut.modifiers & kModAlt) shortcut.accelerator += "<Alt>";
  if (shortcut.modifiers & kModShift) shortcut.accelerator += "<Shift>";
  if (shortcut.modifiers & kModSuper) shortcut.accelerator += "<Super>";
  const char* name = gdk_keyval_name(shortcut.keysym);
  // gdk_keyval_name returns null for a value without a name, and appending a null pointer to a
  // string is undefined.
  shortcut.accelerator += name ? name : "";
  return shortcut;
}

}  // namespace vt::webshell
