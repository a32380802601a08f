// Interface language and translation of the native side's texts. Every user-visible text is
// written in Russian in the code and passes through tr() before it is shown; fill_placeholders()
// then puts values into its {name} placeholders. The dictionaries are the page set's own files
// (ui/i18n/*.json), compiled in byte for byte, so pages and native code share one vocabulary.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dictionary.h"
#include "base/translate.h"

namespace vt::core {

using vt::Placeholders;
using vt::fill_placeholders;

// The seven interface languages, source language first.
inline constexpr std::string_view kLanguages[] = {"ru", "en", "uk", "be", "kk", "de", "es"};

// True for exactly one of the seven codes (case-sensitive: "EN" is not one).
bool is_supported_lang(std::string_view code);

// The language code in use: one of ru, en, uk, be, kk, de, es ("ru" until one is set).
std::string current_lang();
// Sets the language and installs tr() as the translate hook of the lower layers (base/translate.h).
void set_current_language(std::string_view code);

// The user's preferred interface languages, most preferred first, as locale names such as
// "uk-UA" or "uk_UA.UTF-8". The default reads the environment (see preferred_ui_languages()).
using PreferredLanguages = std::function<std::vector<std::string>()>;

// The language to use for the `language` setting: the setting itself when it is a supported
// code, otherwise the first preferred language of the user cut to its language part when that
// is supported, otherwise "en".
std::string resolve_language(std::string_view setting);
std::string resolve_language(std::string_view setting, const PreferredLanguages& preferred);

// The translation of a Russian source text into the current language (the text itself when
// the language is Russian or the dictionary has no non-empty entry for exactly that text).
std::string tr(std::string_view text);

// tr() followed by fill_placeholders(): the usual way to build a message.
std::string tr(std::string_view text, const Placeholders& pairs);

// A copy of the current language's dictionary for the pages; empty for Russian.
Dictionary current_dictionary();

// Builds I18N_DICTS from the compiled-in texts once; later calls return at once.
void load_dictionaries();

// Whether load_dictionaries() has run in this process (Russian alone never needs it).
bool dictionaries_loaded();

}  // namespace vt::core
