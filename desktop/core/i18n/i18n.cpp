/*
 * Keeps the interface language under a reader-writer lock and translates a text by looking it up,
 * whole, in the dictionary of that language. tr() copies the language code first and then searches
 * without the lock; dictionary_for() builds the dictionaries on first use. Russian returns before
 * that step, so it leaves them unbuilt.
 */
#include "desktop/core/i18n/i18n.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "desktop/core/i18n/i18n_system_languages.h"

namespace vt::core {
namespace {

std::shared_mutex lang_mutex;
std::string CURRENT_LANG;  // empty until the start-up sets it; reads as Russian

// Built once by load_dictionaries() and never changed afterwards, so readers need no lock.
std::once_flag dicts_once;
// A std::once_flag cannot be asked whether it has fired, so this flag answers
// dictionaries_loaded() without starting the build.
std::atomic<bool> dicts_built{false};
std::map<std::string, Dictionary, std::less<>> I18N_DICTS;

// Null when the code has no dictionary, as for "fr". A returned pointer stays valid because the
// map is not changed after the build.
const Dictionary* dictionary_for(std::string_view lang) {
  load_dictionaries();
  const auto found = I18N_DICTS.find(lang);
  return found == I18N_DICTS.end() ? nullptr : &found->second;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_supported_lang(std::string_view code) {
  return std::find(std::begin(kLanguages), std::end(kLanguages), code) != std::end(kLanguages);
}

std::string current_lang() {
  std::shared_lock lock(lang_mutex);
  return CURRENT_LANG.empty() ? std::string("ru") : CURRENT_LANG;
}

void set_current_language(std::string_view code) {
  {
    std::unique_lock lock(lang_mutex);
    CURRENT_LANG.assign(code);
  }
  // Installed after the block has released lang_mutex, which tr() itself locks through
  // current_lang().
  install_translator([](std::string_view text) { return tr(text); });
}

std::string resolve_language(std::string_view setting) {
  return resolve_language(setting, [] { return preferred_ui_languages(); });
}

std::string resolve_language(std::string_view setting, const PreferredLanguages& preferred) {
  if (is_supported_lang(setting)) return std::string(setting);
  // Calling an empty std::function would throw, so a null lookup counts as no preferred languages
  // and gives "en".
  const auto names = preferred ? preferred() : std::vector<std::string>{};
  if (names.empty()) return "en";
  // Only the most preferred language counts: a user who put Portuguese first gets English,
  // not the Russian listed second. "uk-UA", "uk_UA.UTF-8" and "be@latin" all name the language
  // before their first separator.
  const std::string& first = names.front();
  // Without a separator substr() gets npos and keeps the whole name. "KK-kz" is cut to "KK" and
  // then lowered to "kk".
  std::string code = first.substr(0, first.find_first_of("-_.@"));
  std::transform(code.begin(), code.end(), code.begin(), ascii_lower);
  return is_supported_lang(code) ? code : "en";
}

void load_dictionaries() {
  std::call_once(dicts_once, [] {
    for (const auto& source : embedded_dictionaries())
      I18N_DICTS.emplace(std::string(source.lang), parse_dictionary(source.text));
    // The release store pairs with the acquire load in dictionaries_loaded(): a thread that reads
    // true also sees the finished map.
    dicts_built.store(true, std::memory_order_release);
  });
}

bool dictionaries_loaded() { return dicts_built.load(std::memory_order_acquire); }

std::string tr(std::string_view text) {
  const std::string lang = current_lang();
  if (lang == "ru") return std::string(text);
  const Dictionary* dict = dictionary_for(lang);
  if (!dict) return std::string(text);
  const auto found = dict->find(text);
  return found == dict->end() ? std::string(text) : found->second;
}

Dictionary current_dictionary() {
  const std::string lang = current_lang();
  if (lang == "ru") return {};
  const Dictionary* dict = dictionary_for(lang);
  return dict ? *dict : Dictionary{};
}

std::string tr(std::string_view text, const Placeholders& pairs) {
  return fill_placeholders(tr(text), pairs);
}

}  // namespace vt::core
