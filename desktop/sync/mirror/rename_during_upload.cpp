/*
 * Brings the uploaded copy on the service back in step with a file that left its path while the
 * upload ran. The sync folder is searched for plain files with the uploaded size and times, and
 * the number of matches and the place of a single one decide between leaving the copy, trashing it
 * and moving it. After a move the tables take the new place first, then the file is converted to a
 * placeholder, and the in-sync mark comes last, tied to a content version.
 */
#include "desktop/sync/mirror/rename_during_upload.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/mirror/server_trash.h"
#include "desktop/sync/mirror/service_moves.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using core::LogLevel;

// The bit of a reparse tag that marks an entry standing for another name, such as a symbolic link
// or junction. The search does not enter such directories, which could lead out of the sync folder
// or round in a circle.
constexpr std::uint32_t kNameSurrogate = 0x20000000u;

// The name plays no part, as it is what may have changed. Two files with equal size and times
// cannot be told apart here, so callers must expect several matches.
bool same_look(const platform::FindData& item, const UploadFingerprint& fingerprint) {
  // The listing's times count in 100 ns steps; the upload may have kept finer ones.
  return static_cast<std::uint64_t>(item.file_size) == fingerprint.size &&
         item.last_write_time == platform::filetime_from_unix_ns(fingerprint.modified_ns) &&
         item.creation_time == platform::filetime_from_unix_ns(fingerprint.created_ns);
}

// Reads the attributes afresh. A failed read counts as changed, which leaves the file without the
// in-sync mark.
bool still_uploaded(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                    const UploadFingerprint& fingerprint) {
  auto found = cloud_files.get_file_attributes(path);
  return found && same_look(*found, fingerprint);
}

}  // namespace

std::vector<std::filesystem::path> upload_candidates(platform::CloudFiles& cloud_files,
                                                     const std::filesystem::path& sync_folder,
                                                     const UploadFingerprint& fingerprint) {
  std::vector<std::filesystem::path> found;
  // Folders wait on a stack instead of in recursive calls, so the order of the results follows the
  // walk and means nothing. A folder that cannot be listed is passed over.
  std::vector<std::filesystem::path> stack{sync_folder};
  while (!stack.empty()) {
    const std::filesystem::path folder = std::move(stack.back());
    stack.pop_back();
    auto listing = cloud_files.list_directory(folder);
    if (!listing) continue;
    for (const auto& item : *listing) {
      if (item.name == "." || item.name == "..") continue;
      const std::uint32_t attributes = item.file_attributes;
      if (attributes & (platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM)) continue;
      const bool directory = attributes & platform::FILE_ATTRIBUTE_DIRECTORY;
      // This test comes before the plain directory test: a file that is a reparse point, as a
      // placeholder is, is no candidate, while a placeholder folder is still entered because plain
      // files may lie in it.
      if (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) {
        if (directory && !(item.reparse_tag & kNameSurrogate)) stack.push_back(folder / item.name);
        continue;
      }
      if (directory) {
        stack.push_back(folder / item.name);
        continue;
      }
      if (same_look(item, fingerprint)) found.push_back(folder / item.name);
    }
  }
  return found;
}

void follow_rename_during_upload(const std::filesystem::path& sync_folder, const std::filesystem::path& upload_path,
                                 const UploadedCopy& copy, const UploadFingerprint& fingerprint) {
  platform::CloudFiles* cloud_files = engine_parts().cloud_files;
  if (!cloud_files) return log_missing_part("слой облачных файлов");
  const std::string display = join_path_string(sync_folder, upload_path);
  const auto candidates = upload_candidates(*cloud_files, sync_folder, fingerprint);
  // Picking one of several could tie the copy to the wrong file, so neither the service nor the
  // disk is touched.
  if (candidates.size() > 1) {
    core::log_line(LogLevel::Warn,
                   core::tr("{name}: файл переименован во время загрузки, и найдено несколько похожих файлов, на CDN "
                            "он остался под прежним именем",
                            {{"name", display}}));
    return;
  }
  if (candidates.empty())
    return report_trash_result(sync_folder, upload_path, copy.place, core::tr("Файл удалён во время загрузки"));
  const std::filesystem::path& found = candidates.front();
  const auto parts = relative_cdn_path(sync_folder, found);
  if (!meets_file_place_rules(parts))
    return report_trash_result(sync_folder, upload_path, copy.place,
                               core::tr("Файл перенесён во время загрузки туда, где CDN его не примет"));

  const std::string found_display = join_path_string(sync_folder, found);
  // The place rules were checked above, so a domain, a folder and a name are there:
  // demo-blog/posts/2024/moved.txt gives demo-blog, posts and 2024/moved.txt.
  const Target asked{parts[0], parts[1], joined_names(parts, 2)};
  Target place = copy.place;
  std::int64_t id = copy.id;
  std::optional<std::string> etag = copy.etag;
  // A file that is back under its old name needs no request, but it is still recorded and
  // converted below.
  if (asked != copy.place) {
    const std::uint64_t activity = activity_begin("rename", display + " → " + found_display, 0);
    auto moved = move_on_service(copy.place, asked);
    activity_end(activity);
    if (!moved) {
      core::log_line(LogLevel::Error, core::tr("Не удалось переименовать {name}: {error}",
                                               {{"name", display}, {"error", moved.error().message}}));
      return report_trash_result(sync_folder, upload_path, copy.place, core::tr("Файл переименован во время загрузки"));
    }
    // From here on the place the service answered with counts, not the one asked for. The id stays
    // the upload's unless the reply carries one.
    place = moved->place;
    if (moved->id) id = *moved->id;
    etag = moved->etag;
  }

  std::int64_t size = 0;
  if (auto attributes = cloud_files->get_file_attributes(found)) size = attributes->file_size;
  push_recent(sync_folder, found, place, static_cast<std::uint64_t>(size), false);
  // The index is keyed by id, so without a valid one only the path's place is remembered.
  if (id < 1) {
    identity_cache_put(found, place);
  } else {
    file_index_set_path(id, found, size, place, etag);
  }
  note_own_server_change(found);
  // The file becomes a placeholder without the in-sync mark, which it gets only while it still
  // has the uploaded look and its content version has not grown since: a write made during the
  // move stays an edit, for the local pass to send.
  if (auto converted =
          cloud_files->convert_to_placeholder(found, identity_blob(place, id), platform::CF_CONVERT_FLAG_NONE);
      !converted) {
    core::log_line(LogLevel::Warn,
                   core::tr("файл загружен, но не стал облачным: {error}", {{"error", converted.error().message}}));
  } else {
    // The version is read before the look is checked. A write before the check shows in the size
    // or times, and a later one raises the version above the one read; the other way round, a
    // write between the two steps would be marked as in sync.
    auto state = cloud_files->get_sync_state(found);
    const bool marked = state && still_uploaded(*cloud_files, found, fingerprint) &&
                        cloud_files->mark_in_sync_at_version(found, state->content_version, etag);
    // The unsent edit is then based on the version the service holds now, not on none.
    if (!marked && etag) (void)cloud_files->set_base_etag(found, *etag);
  }
  core::log_line(LogLevel::Ok, core::tr("Переименован на CDN: {from} → {to}", {{"from", display}, {"to", found_display}}));
}

}  // namespace vt::sync
