// Interface language and translation of the native side's texts. Every user-visible text is
// written in Russian in the code and passes through tr() before it is shown; fill_placeholders()
// then puts values into its {name} placeholders.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::core {

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// The language code in use: one of ru, en, uk, be, kk, de, es ("ru" until one is set).
std::string current_lang();
void set_current_language(std::string_view code);

// The translation of a Russian source text into the current language (the text itself
// when the language is Russian or the dictionary has no entry for it).
std::string tr(std::string_view text);

// Replaces each {name} of `text` by its value in one pass over the text, so a value that
// itself contains "{other}" is inserted verbatim and never filled again.
std::string fill_placeholders(std::string_view text, const Placeholders& pairs);

// tr() followed by fill_placeholders(): the usual way to build a message.
std::string tr(std::string_view text, const Placeholders& pairs);

}  // namespace vt::core
