// Translation of user-visible texts for every layer. Texts are written in Russian and pass
// through tr() before anyone sees them. The layers below the application cannot know the
// interface language, so the application's language module installs the translate function
// here; until it does (and in programs without languages) texts stay Russian.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// A translate function: the text in the current interface language.
using Translator = std::string (*)(std::string_view text);

// Makes every later tr() call go through `translator` (nullptr: back to the identity).
void install_translator(Translator translator);

// The text in the current interface language, through the installed translator.
std::string tr(std::string_view text);

// Replaces each {name} of `text` by its value in one pass over the text, so a value that
// itself contains "{other}" is inserted verbatim and never filled again.
std::string fill_placeholders(std::string_view text, const Placeholders& pairs);

// tr() followed by fill_placeholders(): the usual way to build a message.
std::string tr(std::string_view text, const Placeholders& pairs);

// Marks a text that reaches tr() later, from a table, so that the dictionary check finds it as
// it finds a text written inside tr("…"). Gives the text unchanged.
constexpr std::string_view tr_noop(std::string_view text) { return text; }

}  // namespace vt
