/*
 * Lists the account's domains with their hidden flag, and moves a domain into or out of the hidden
 * list. A change runs in a fixed order: check the engine functions it needs, save, hand the saved
 * list to the engine, then deal with the folder. Hiding clears the domain's folder on the blocking
 * pool; showing only raises two flags, and the engine brings the files back through a full
 * listing.
 */
#include "desktop/commands/sync_folder/domain_visibility.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "desktop/commands/page_services/text_rules.h"
#include "desktop/commands/sync_folder/placeholder_walk.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/upload/prepare_upload/strip_meta.h"

namespace vt::commands {
namespace {

// Folds ASCII letters only, so "ALPHA.example" matches "alpha.example", but names that differ in
// the case of a Cyrillic letter count as two domains.
bool listed_hidden(const std::vector<std::string>& hidden, const std::string& name) {
  return std::any_of(hidden.begin(), hidden.end(), [&](const std::string& h) { return eq_ignore_ascii_case(h, name); });
}

// A domain name that names exactly one folder inside the sync folder.
bool usable_as_folder_name(const std::string& domain) {
  // The name is joined to the sync root and the result is cleared: "" or "." would mean the root
  // itself, ".." its parent, and a separator a deeper folder. On Windows a colon can name a drive
  // or a file stream.
  return !domain.empty() && domain != "." && domain != ".." && domain.find_first_of("\\/:") == std::string::npos;
}

}  // namespace

Result<nlohmann::ordered_json> sync_domains(core::App& app, const PageServices& services) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  if (!services.engine.indexed_domains) return not_connected(tr("список доменов"));
  std::vector<std::string> names = services.engine.indexed_domains();
  // A hidden domain may have no files left in the index. It still needs a row, or the page would
  // offer no way to show it again.
  for (const auto& hidden : settings->hidden_domains) {
    if (!listed_hidden(names, hidden)) names.push_back(hidden);
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  // std::move is only a cast here: the pair's constructor takes the string after unicode_lower has
  // read it, whatever order the arguments are evaluated in.
  for (auto& name : names) keyed.emplace_back(unicode_lower(name), std::move(name));
  // Stable, so names with equal keys, such as "Beta.example" and "beta.example", keep the order of
  // the index.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& [key, name] : keyed) {
    nlohmann::ordered_json row;
    row["name"] = name;
    row["hidden"] = listed_hidden(settings->hidden_domains, name);
    rows.push_back(std::move(row));
  }
  return rows;
}

Status set_domain_hidden(core::App& app, const PageServices& services, const std::string& domain, bool hidden) {
  const EngineSeams& engine = services.engine;
  if (!engine.apply_hidden_domains) return not_connected(tr("скрытые домены"));
  // Hiding needs more than showing does. All of it is checked before the save, so a domain is not
  // stored as hidden when its folder could not be cleared.
  if (hidden && (!engine.sync_root || !engine.forget_domain || !engine.mark_self_change || !engine.is_self_change ||
                 !services.cloud_files || !services.file_actions)) {
    return not_connected(tr("скрытые домены"));
  }
  auto saved = core::update_settings(app.folders, [&](core::Settings& s) -> Status {
    // Erasing first keeps one entry with the latest spelling: hiding "example.com" and then
    // "Example.com" leaves only "Example.com". For showing, the erase is the whole change.
    std::erase_if(s.hidden_domains, [&](const std::string& h) { return eq_ignore_ascii_case(h, domain); });
    if (hidden) s.hidden_domains.push_back(domain);
    return ok();
  });
  if (!saved) return saved.error();
  engine.apply_hidden_domains(saved->hidden_domains);
  upload::STRIP_META_ON.store(saved->strip_meta);
  service::upload_routing().set_direct_upload_on(saved->direct_upload);

  if (hidden) return app.runtime.run_blocking([&] { apply_domain_hidden(app, services, domain); });
  // The reset is stored before the wake, both with release order, so an engine thread that
  // acquires WAKE also sees that a full listing is wanted.
  sync::CURSOR_RESET.store(true, std::memory_order_release);
  sync::WAKE.store(true, std::memory_order_release);
  return ok();
}

void apply_domain_hidden(core::App& app, const PageServices& services, const std::string& domain) {
  const EngineSeams& engine = services.engine;
  const std::optional<std::filesystem::path> root = engine.sync_root();
  // Done before the checks below: the index must lose the domain even when there is no sync root
  // or the name cannot be a folder. The key is the lower-case form.
  engine.forget_domain(unicode_lower(domain));
  if (!root || !usable_as_folder_name(domain)) return;
  const std::filesystem::path folder = *root / domain;
  std::error_code error;
  // symlink_status does not follow links, so a link standing in for the domain's folder is left
  // alone. A missing folder ends here too.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) return;

  // Asking is_self_change uses up a mark, so it serves as the unmark step and its answer is
  // ignored. A mark left after a failed removal could pass off a later change by the user as the
  // program's own.
  RemovalMarks marks{engine.mark_self_change, [&engine](const std::filesystem::path& p) { (void)engine.is_self_change(p); }};
  const WalkCounts counts =
      walk_remove_placeholders(*services.cloud_files, *services.file_actions, folder, RemoveRule::InSync, marks);
  // One number serves both messages: files removed when nothing stayed, otherwise files that
  // stayed.
  const std::string count_text = std::to_string(counts.kept == 0 ? counts.removed : counts.kept);
  if (counts.kept == 0) {
    engine.mark_self_change(folder);
    if (!remove_entry(*services.file_actions, folder)) (void)engine.is_self_change(folder);
    core::log_line(core::LogLevel::Info,
                   fill_placeholders(tr("Домен {domain} скрыт из папки, убрано файлов: {count}"),
                                     {{"domain", domain}, {"count", count_text}}),
                   *app.clock);
  } else {
    core::log_line(core::LogLevel::Warn,
                   fill_placeholders(tr("Домен {domain} скрыт из папки, но в ней остались файлы, которых нет на CDN: {count}"),
                                     {{"domain", domain}, {"count", count_text}}),
                   *app.clock);
  }
}

}  // namespace vt::commands
