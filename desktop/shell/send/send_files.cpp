/*
 * Prepares what the send window shows and sends. A path is described without throwing: its
 * problems become text in the description, beside a folder chosen from the name's extension. The
 * subfolder text is decoded to code points, trimmed at both ends and then filtered. Domains come
 * from the file index, lose the hidden ones and are sorted, so the default is the front of that
 * same list. Texts that come from paths or the system pass through valid_utf8 before they enter
 * JSON, which can't be dumped with malformed UTF-8.
 */
#include "desktop/shell/send/send_files.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/upload/exclusions/exclusions.h"

namespace vt::shell {
namespace {

struct FolderRow {
  std::string_view folder;
  std::string_view extensions;  // space-separated
};

// Extensions are in lower case with single spaces between them, as the lookup compares whole words
// with a lowered extension. The first row that lists the word wins, so an extension belongs in one
// row.
constexpr std::array<FolderRow, 7> kFolders = {{
    {"img", "jpg jpeg jfif pjpeg png apng webp avif svg gif ico cur bmp tif tiff heic heif jxl"},
    {"css", "css"},
    {"js", "js mjs cjs"},
    {"fonts", "woff woff2 ttf otf eot"},
    {"video", "mp4 m4v webm mov mkv avi ogv wmv flv 3gp mpg mpeg ts m2ts"},
    {"audio", "mp3 wav ogg oga opus flac m4a aac weba wma aif aiff mid midi"},
    {"docs", "pdf doc docx xls xlsx ppt pptx odt ods odp rtf txt csv md epub"},
}};

// Compares whole words, so "jp" doesn't match "jpg". For "mjs" in "js mjs cjs" it tests characters
// 0 to 2, then 3 to 6, and stops there.
bool listed(std::string_view list, std::string_view word) {
  for (std::size_t start = 0; start < list.size();) {
    auto end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

std::string last_component(const std::string& path) {
  return core::valid_utf8(std::filesystem::path(path).filename().string());
}

// The alphabetic property covers letters of every script. The number types are listed separately
// to keep digits and signs such as "½", which aren't alphabetic.
bool kept_character(UChar32 c) {
  if (c == '-' || c == '_' || c == '/') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string folder_for_extension(std::string_view name) {
  // Drops the directories first, so that a dot in a folder's name isn't taken for the start of an
  // extension.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  auto dot = name.rfind('.');
  // A dot in front marks a hidden file, not an extension: ".bashrc" has none. In ".." the last dot
  // is at index 1, so that name needs its own test.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "files";
  const std::string extension = core::lower_case_full(name.substr(dot + 1));
  if (extension.empty()) return "files";
  for (const auto& row : kFolders) {
    if (listed(row.extensions, extension)) return std::string(row.folder);
  }
  return "files";
}

nlohmann::ordered_json describe_send_file(const std::string& path) {
  std::string name = last_component(path);
  // A path that ends in "/" has an empty last component; the whole path then serves as the name.
  if (name.empty()) name = core::valid_utf8(path);
  nlohmann::ordered_json file;
  file["path"] = core::valid_utf8(path);
  file["name"] = name;
  // Stays 0 for a missing path, a folder or an unreadable size; a file that is merely too large
  // still reports its real size.
  std::uint64_t size = 0;
  nlohmann::json error = nullptr;
  std::error_code failure;
  auto status = std::filesystem::status(path, failure);
  if (failure || !std::filesystem::exists(status)) {
    // A missing file may be reported through the status alone, with no error code; this supplies
    // one, so the message is never that of success.
    if (!failure) failure = std::make_error_code(std::errc::no_such_file_or_directory);
    error = core::valid_utf8(failure.message());
  } else if (std::filesystem::is_directory(status)) {
    error = core::tr("Это папка: выберите файлы внутри неё");
  } else {
    auto bytes = std::filesystem::file_size(path, failure);
    if (failure) {
      error = core::valid_utf8(failure.message());
    } else {
      size = bytes;
      // A file of exactly the limit passes.
      if (size > kSendMaxBytes) error = core::tr("Файл слишком большой");
    }
  }
  file["size"] = size;
  // Chosen by name alone, even beside an error: a directory called "folder.png" still gets "img".
  file["folder"] = folder_for_extension(name);
  file["error"] = std::move(error);
  return file;
}

// "  /Фото 2024/отпуск/ " loses its outer spaces, then its outer slashes, and the filter removes
// the space inside, leaving "Фото2024/отпуск".
std::string sanitize_upload_name(std::string_view text) {
  std::string valid = core::valid_utf8(text);
  // Decode once, then trim and filter on code points.
  std::vector<UChar32> points;
  for (int32_t i = 0; i < static_cast<int32_t>(valid.size());) {
    UChar32 c = 0;
    U8_NEXT(valid.data(), i, static_cast<int32_t>(valid.size()), c);
    points.push_back(c);
  }
  auto white = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; };
  std::size_t first = 0, last = points.size();
  while (first < last && white(points[first])) ++first;
  while (last > first && white(points[last - 1])) --last;
  while (first < last && points[first] == '/') ++first;
  while (last > first && points[last - 1] == '/') --last;
  std::string out;
  int kept = 0;
  // The limit counts kept code points, not bytes or characters read, so dropped characters use up
  // none of the 80.
  for (std::size_t i = first; i < last && kept < 80; ++i) {
    if (!kept_character(points[i])) continue;
    // Four bytes hold the longest UTF-8 sequence.
    char buffer[4];
    int32_t length = 0;
    UBool unwritable = false;
    U8_APPEND(buffer, length, 4, points[i], unwritable);
    if (unwritable) continue;
    out.append(buffer, static_cast<std::size_t>(length));
    ++kept;
  }
  return out;
}

std::vector<std::string> upload_domains() {
  auto domains = sync::indexed_domains();
  std::erase_if(domains, [](const std::string& domain) { return upload::is_domain_hidden(domain); });
  // Byte order puts capitals before small letters: "Alpha" comes before "beta".
  std::sort(domains.begin(), domains.end());
  return domains;
}

std::optional<std::string> first_upload_domain() {
  auto domains = upload_domains();
  if (domains.empty()) return std::nullopt;
  return domains.front();
}

}  // namespace vt::shell
