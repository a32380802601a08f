/*
 * Answers the main window's commands on single files from the sync layer's tables, and puts texts
 * and signed links on the clipboard. The search walks the file index, while `take_open` resolves
 * one path to its place on the CDN; both name files relative to the sync folder. `take_open`
 * reports a problem inside its reply, whereas `reveal` and the copy functions return a failed
 * Status.
 */
#include "desktop/commands/file_commands/file_commands.h"

#include <algorithm>
#include <system_error>

#include "base/build_settings.h"
#include "desktop/commands/page_services/text_rules.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/link_copy/link_copy.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "webshell/opener.h"

namespace vt::commands {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Seven days in seconds (7 * 86400), used when the settings can't be loaded.
constexpr std::uint64_t kDefaultSignedTtl = 604800;

// Below a root ending in "Varnotek CDN", the file "Varnotek CDN/site/img/cat.png" is named
// "site/img/cat.png". Without a root the whole path is the name.
std::string relative_name(const std::optional<fs::path>& root, const fs::path& path) {
  if (!root) return sync::path_string(path);
  return sync::join_path_string(*root, path);
}

// Words match as substrings in any order, so "png" and "img" both hit "site/img/cat.png". An empty
// list would match everything, which is why search_files returns early on one.
bool holds_every_word(const std::string& haystack, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [&haystack](const std::string& word) { return haystack.find(word) != std::string::npos; });
}

struct Found {
  std::string key;  // the lower-cased name the results are ordered by
  Json entry;
};

}  // namespace

Json search_files(const std::string& query) {
  const std::vector<std::string> words = split_unicode_words(unicode_lower(query));
  Json results = Json::array();
  if (words.empty()) return results;

  const std::optional<fs::path> root = sync::sync_root();
  std::vector<Found> found;
  sync::file_index_visit([&](std::int64_t, const sync::FileEntry& entry) {
    std::string name = relative_name(root, entry.path);
    std::string key = unicode_lower(name);
    // The space keeps a word from matching across the border of the two names: words are split at
    // whitespace, so none can contain it.
    if (!holds_every_word(key + " " + unicode_lower(entry.stored_name), words)) return;
    Json item;
    item["name"] = std::move(name);
    item["url"] = sync::cdn_url_of(entry.target());
    // A negative size becomes 0 before the cast; -1 would otherwise turn into
    // 18446744073709551615.
    item["size"] = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
    item["path"] = sync::path_string(entry.path);
    found.push_back({std::move(key), std::move(item)});
  });

  // Sorting comes before the cut, so the limit keeps the first names and not the first entries
  // visited. The stable sort leaves equal keys in the index's order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
  if (found.size() > kSearchLimit) found.resize(kSearchLimit);
  for (auto& item : found) results.push_back(std::move(item.entry));
  return results;
}

Status reveal(const PageServices& services, const std::string& path) {
  const std::optional<fs::path> root = sync::sync_root();
  // Normalised first, so "<folder>/../elsewhere" is judged by where it leads.
  const fs::path asked = fs::path(path).lexically_normal();
  if (!root || path.empty() || !asked.is_absolute() || !sync::path_is_under(asked, *root)) {
    return fail(tr("Файл не в папке Varnotek CDN: {name}", {{"name", path}}), FailureKind::Refused);
  }
  // Checked after the path, so a path outside the folder gets the same refusal with or without an
  // opener.
  if (!services.opener) return not_connected(tr("просмотр папок"));
  return services.opener->reveal_file(asked.string());
}

Json take_open(const PageServices& services) {
  std::optional<core::PendingOpen> request = core::take_pending_open();
  if (!request) return Json(nullptr);
  Json reply;
  // All three members are set up front, so the early returns below still answer with the full
  // shape and in the same order.
  reply["page"] = request->page;
  reply["file"] = nullptr;
  reply["error"] = nullptr;

  const fs::path path(request->path);
  std::error_code error;
  // With the error code the check doesn't throw; a path that can't be examined counts as no folder
  // and goes on to the identity lookup.
  if (fs::is_directory(path, error)) {
    reply["error"] = tr("Это папка, а не файл: {name}", {{"name", sync::path_string(path.filename())}});
    return reply;
  }
  auto target = sync::identity_for_path(services.cloud_files, path);
  if (!target) {
    reply["error"] = target.error().message;
    return reply;
  }
  std::string base(build::kCdnBase);
  Json file;
  file["name"] = relative_name(sync::sync_root(), path);
  // `url` joins the stored parts as they are, while `link` is the escaped form: "my logo.png"
  // against "my%20logo.png".
  file["url"] = base + "/" + target->d + "/" + target->f + "/" + target->s;
  file["link"] = sync::cdn_url_of(*target);
  file["path"] = sync::path_string(path);
  reply["file"] = std::move(file);
  return reply;
}

Status copy_text(core::App& app, const std::string& text) { return shell::write_clipboard(app, text); }

Status copy_signed(core::App& app, const std::string& url) {
  auto settings = core::load_settings(app.folders);
  const std::uint64_t ttl = settings ? settings->signed_ttl : kDefaultSignedTtl;
  auto signed_link = app.runtime.run_blocking([url, ttl] { return shell::sign_link(url, ttl); });
  // Returning here leaves the clipboard with what it held before.
  if (!signed_link) return signed_link.error();
  return shell::write_clipboard(app, *signed_link);
}

}  // namespace vt::commands
