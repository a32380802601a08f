/*
 * Holds the fixed list of file-manager verbs and turns a verb's switch words into command-line
 * text. A plain verb carries its own switch, while a submenu leaves that empty and takes items
 * from a small builder, each item with a complete switch.
 */
#include "desktop/shell/verbs/verb_table.h"

#include "desktop/shell/verbs/shell_verbs.h"

namespace vt::shell {

// The width goes into label, switch and id alike: "640" gives "640 px", "--copy-thumb" "640" and
// "thumb-640".
std::vector<VerbItem> thumb_width_items() {
  std::vector<VerbItem> items;
  for (const char* width : {"320", "640", "1280", "1920"})
    items.push_back({std::string(width) + " px", {"--copy-thumb", width}, std::string("thumb-") + width});
  return items;
}

std::vector<VerbItem> copy_as_items() {
  return {{"Markdown", {"--copy-as", "md"}, "copy-as-md"},
          {"HTML", {"--copy-as", "html"}, "copy-as-html"},
          {"BBCode", {"--copy-as", "bb"}, "copy-as-bb"}};
}

// Rows pair with kShellVerbKeys by position, so a reordered key moves to another verb. The table
// is built on the first call and the reference stays valid afterwards.
const std::vector<Verb>& shell_verb_table() {
  static const std::vector<Verb> table = {
      {std::string(kShellVerbKeys[0]), "Копировать ссылку CDN", Applies::Inside, false, {"--copy-link"}, {}, "copy-link"},
      {std::string(kShellVerbKeys[1]), "Копировать временную ссылку CDN", Applies::Inside, false, {"--copy-signed-link"}, {},
       "copy-signed-link"},
      {std::string(kShellVerbKeys[2]), "Поделиться через CDN…", Applies::Inside, false, {"--share"}, {}, "share"},
      {std::string(kShellVerbKeys[3]), "Версии на CDN…", Applies::Inside, false, {"--versions"}, {}, "versions"},
      {std::string(kShellVerbKeys[4]), "QR-код ссылки CDN", Applies::Inside, false, {"--qr"}, {}, "qr"},
      {std::string(kShellVerbKeys[5]), "Загрузить на CDN…", Applies::Outside, false, {"--upload"}, {}, "upload"},
      {std::string(kShellVerbKeys[6]), "Ссылка на уменьшенную копию", Applies::Inside, true, {}, thumb_width_items(), "thumb"},
      {std::string(kShellVerbKeys[7]), "Копировать ссылку как", Applies::Inside, false, {}, copy_as_items(), "copy-as"},
  };
  return table;
}

// Words are joined unquoted, so they must contain no spaces; an empty list gives an empty string.
std::string switch_text(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace vt::shell
