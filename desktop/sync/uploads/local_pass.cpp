/*
 * Takes each job of the local scan through a quota check, a comparison with the service's content,
 * the request, and the handling of its outcome. Success leads through on_uploaded to succeed, a
 * refusal to on_conflict, and other trouble to fail_job. The look and content version read before
 * the bytes are the evidence, afterwards, that the file on disk is still what was sent. Problem
 * lines gather during the pass and are published by finish, while retry counts and known problems
 * live in LocalPassMemory and carry over to the next pass.
 */
#include "desktop/sync/uploads/local_pass.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/activities/format_size.h"
#include "desktop/sync/local_changes/content_match.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/quota_state.h"
#include "desktop/sync/uploads/quota_reading.h"
#include "desktop/upload/prepare_upload/prepare_upload.h"
#include "desktop/upload/upload_single/upload_reply.h"
#include "desktop/upload/upload_single/upload_single.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

namespace cf = platform;
using upload::UploadOutcome;

// File times count 100 ns steps from 1601; the fingerprint counts nanoseconds from 1970.
constexpr std::int64_t kFileTimeOfUnixEpoch = 116'444'736'000'000'000;

// Moves the origin first, then turns 100 ns steps into nanoseconds: a count 10,000,000 above the
// epoch constant gives 1,000,000,000, one second after the start of 1970.
std::int64_t unix_ns_of(cf::FILETIME_COUNT time) { return (static_cast<std::int64_t>(time) - kFileTimeOfUnixEpoch) * 100; }

bool has(std::uint32_t attributes, std::uint32_t flag) { return (attributes & flag) != 0; }

// The file as it was when its bytes were read: a write that keeps the size and puts the
// last-write time back still moves the change time.
bool same_look(const cf::FindData& now, const cf::FindData& then) {
  return now.file_size == then.file_size && now.last_write_time == then.last_write_time &&
         now.change_time == then.change_time;
}

// The reply's "current" as a Change; none when absent or unreadable.
std::optional<Change> change_of(const std::optional<nlohmann::json>& current) {
  if (!current || current->is_null()) return std::nullopt;
  // The single object is wrapped as a page of one change, so it goes through the same parser as a
  // listing. Any result other than exactly one change counts as unreadable, and on_conflict then
  // treats the service's version as unknown.
  nlohmann::json page{{"changes", nlohmann::json::array({*current})}, {"next_cursor", ""}};
  auto parsed = parse_changes_page(page.dump());
  if (!parsed || parsed->changes.size() != 1) return std::nullopt;
  return parsed->changes.front();
}

std::string last_component(const std::filesystem::path& path) { return core::valid_utf8(path.filename().string()); }

// The mark names the content version it was meant for, so this code is read as "the file was
// written since that version was taken". Callers report a changed file for it and keep other
// errors as real failures of the mark.
bool is_version_mismatch(const Failure& failure) {
  return cf::hresult_of(failure) == cf::hresult_from_win32(cf::ERROR_CLOUD_FILE_NOT_IN_SYNC);
}

// One object serves one pass: its problem lines start empty, and whatever must last longer is
// written to memory_.
class Pass {
 public:
  Pass(EngineRun& run, LocalPassMemory& memory, const EngineParts& parts)
      : run_(run), memory_(memory), parts_(parts), clock_(run.clock ? *run.clock : system_clock()) {}

  void run() {
    // The rest of the class dereferences cloud_files without asking again, so nothing may run
    // before this check.
    if (!parts_.cloud_files) {
      log_missing_part("слой облачных файлов не подключён");
      return;
    }
    // Restores come before the scan, so that a file just put back is scanned with its server
    // content and not with the edit that was set aside.
    restore_local_edits();
    ScanResult scan = scan_local_for_uploads(memory_.scan, *parts_.cloud_files, run_.folder, known_paths, clock_);
    // An edit whose restore did not succeed is still pending here; uploading it would send the
    // very content that is to be replaced by the server's version.
    std::erase_if(scan.jobs, [](const UploadJob& job) { return is_local_edit_pending(job.path); });
    for (const auto& [path, message] : scan.problems) report_scan_problem(path, message);
    for (const UploadJob& job : scan.jobs) {
      // A stop is looked for between jobs, and finish still runs after it, so the problems found
      // so far are published. A run without a stop token goes through every job.
      if (run_.stop && run_.stop->stop_requested()) break;
      upload_job(job);
    }
    finish();
  }

 private:
  static KnownPaths known_paths() {
    KnownPaths known;
    for (const auto& [id, entry] : file_index_copy()) known[entry.path] = entry.target();
    // Written after the index entries, so the identity cache wins when both tables name the same
    // path.
    for (auto& [path, target] : identity_cache_entries()) known[path] = std::move(target);
    return known;
  }

  std::string name_of(const std::filesystem::path& path) const { return join_path_string(run_.folder, path); }
  std::string problem_line(const std::filesystem::path& path, const std::string& message) const {
    return name_of(path) + ": " + message;
  }

  void restore_local_edits() {
    // The loop walks a copy of the table, which lets the body remove entries from the table
    // itself.
    for (const auto& [path, edit] : local_edits_copy()) {
      // With no attributes to read there is no file to put back, so the record is dropped without
      // a restore.
      if (!parts_.cloud_files->get_file_attributes(path)) {
        local_edits_remove(path);
        continue;
      }
      if (!parts_.restore_server_version) {
        // exchange returns the old value and sets the flag, so the missing step is logged on the
        // first encounter and then stays quiet for as long as this memory lives. The record itself
        // is kept.
        if (!std::exchange(memory_.told_no_restore, true)) log_missing_part("возврат версии с сервера");
        continue;
      }
      if (!parts_.restore_server_version(run_.folder, path, edit)) continue;  // tried again next pass
      local_edits_remove(path);
      core::log_line(core::LogLevel::Ok, core::tr("Версия с сервера возвращена: {name}", {{"name", name_of(path)}}));
    }
  }

  void report_scan_problem(const std::filesystem::path& path, const std::string& message) {
    const std::string line = problem_line(path, message);
    // The insertion succeeds only for a line not yet reported. The line holds both path and
    // message, so the same file with another reason is reported again.
    if (memory_.reported_problems.insert(line).second) {
      core::log_line(core::LogLevel::Warn, core::tr("Не загружен {name}", {{"name", line}}));
      core::notify_once("skip:" + line, core::tr("Файл не будет загружен на CDN"), last_component(path) + ": " + message);
    }
    lines_.push_back(line);
  }

  void finish() {
    // Taken from the full list, before it is cut. With 25 problems and 20 shown, the last five
    // must still count as current, or they would be forgotten here and notified again on every
    // pass.
    std::set<std::string> current(lines_.begin(), lines_.end());
    // A problem that has gone is forgotten, so it is logged and notified anew if it comes back.
    std::erase_if(memory_.reported_problems, [&](const std::string& line) { return !current.contains(line); });
    if (lines_.size() > kProblemsShown) lines_.resize(kProblemsShown);
    if (run_.status) {
      std::lock_guard lock(run_.status->mutex);
      run_.status->record.problems = lines_;
    }
  }

  // Returns the reason to hold the job back, or nothing when it may go. Without a reading nothing
  // is held. Limits that the reading leaves out are skipped one by one.
  std::optional<std::string> quota_hold(const UploadJob& job) const {
    auto reading = quota_state();
    if (!reading) return std::nullopt;
    auto size_of = [](std::int64_t figure) { return format_size(figure < 0 ? 0 : static_cast<std::uint64_t>(figure)); };
    // Storage is charged by growth and the monthly traffic by the whole file. A file indexed at
    // 900 bytes that is now 1,000 needs 100 bytes of space, but all 1,000 of the month's
    // allowance. A replacement missing from the index counts as 0 stored, so its full size is
    // needed.
    std::int64_t stored = 0;
    if (!job.is_new())
      if (auto entry = file_index_find_by_path(job.path)) stored = entry->second.size;
    const std::int64_t needed = static_cast<std::int64_t>(job.size) - stored;
    if (reading->remaining_bytes && needed > *reading->remaining_bytes)
      return core::tr("не хватает места на CDN, свободно {size}", {{"size", size_of(*reading->remaining_bytes)}});
    // A replacement adds no file to the account, so the file count limits new files alone.
    if (job.is_new() && reading->remaining_files && *reading->remaining_files == 0)
      return core::tr("достигнут лимит числа файлов на CDN");
    if (reading->remaining_month_bytes && static_cast<std::int64_t>(job.size) > *reading->remaining_month_bytes)
      return core::tr("исчерпан лимит загрузки за месяц, осталось {size}",
                      {{"size", size_of(*reading->remaining_month_bytes)}});
    if (reading->remaining_month_files && *reading->remaining_month_files == 0)
      return core::tr("исчерпан лимит числа загрузок за месяц");
    return std::nullopt;
  }

  // The lock covers just the assignment, so readers of the status are not kept waiting during the
  // transfer that follows.
  void set_uploading(std::optional<std::string> name) {
    if (!run_.status) return;
    std::lock_guard lock(run_.status->mutex);
    run_.status->record.uploading = std::move(name);
  }

  void upload_job(const UploadJob& job) {
    // A held job is neither logged nor entered in known_problems: it shows in the problem list of
    // this pass, and the quota is compared again whenever the scan offers the file.
    if (auto held = quota_hold(job)) {
      lines_.push_back(problem_line(job.path, *held));
      return;
    }
    const std::string name = name_of(job.path);
    ActivityScope activity(job.is_new() ? "upload" : "update", name, job.size);
    set_uploading(name);
    run_job(job, activity.id());
    set_uploading(std::nullopt);
  }

  // What the file looked like before its bytes were read.
  struct Before {
    cf::FindData look;
    std::optional<std::uint64_t> version;  // the layer's content version of a placeholder
  };

  void run_job(const UploadJob& job, std::uint64_t activity) {
    cf::CloudFiles& layer = *parts_.cloud_files;
    // Null for a new file. It points into job, which stays unchanged, so it is still valid after
    // sent has been replaced by a new-file job.
    const auto* existing = std::get_if<Target>(&job.target);
    std::optional<std::string> if_match;
    std::optional<std::int64_t> known_id;
    if (existing) {
      // Only the index knows a version tag and an id. A target known from the identity cache alone
      // leaves both empty, and the request then names no version.
      if (auto entry = file_index_find_by_path(job.path)) {
        if_match = entry->second.etag;
        known_id = entry->first;
      }
    }

    // The look must be read before the content version and before the bytes. A write that falls
    // between these steps then shows either as a different look or as a version mismatch when the
    // file is marked.
    auto look = layer.get_file_attributes(job.path);
    if (!look) return fail_job(job, look.error().message);
    Before before{*look, std::nullopt};
    const bool placeholder = has(look->file_attributes, cf::FILE_ATTRIBUTE_REPARSE_POINT);
    if (placeholder) {
      // Without it the file could never be marked in sync: sending it would only send it again.
      auto state = layer.get_sync_state(job.path);
      if (!state)
        return fail_job(job, core::tr("не удалось прочитать состояние файла, ничего не отправлено: {error}",
                                      {{"error", state.error().message}}));
      before.version = state->content_version;
    }

    // In sync with the service's current version, so that version becomes the file's base: a
    // stale base would make the next start take the service's version for a newer one.
    if (auto matched = existing && placeholder ? content_matches(job, *existing) : std::nullopt) {
      if (!before.version) return fail_job(job, changed_text());
      // The version was read before the file was hashed, so a write during the hashing makes the
      // mark fail instead of covering content that was never compared.
      if (auto marked = layer.mark_in_sync_at_version(job.path, *before.version, *matched); !marked) {
        if (is_version_mismatch(marked.error())) return fail_job(job, changed_text());
        return fail_job(job, core::tr("файл совпадает с сервером, но не отмечен как синхронизированный: {error}",
                                      {{"error", marked.error().message}}));
      }
      // The service holds these very bytes: whatever cleaned copy it held before, it holds none now.
      (void)layer.set_service_copy_differs(job.path, false);
      memory_.scan.last_seen.erase(job.path);
      core::log_line(core::LogLevel::Info, core::tr("Без изменений, загрузка не нужна: {name}", {{"name", name_of(job.path)}}));
      return;
    }

    auto disk = layer.storage_path(job.path);
    if (!disk) return fail_job(job, disk.error().message);
    UploadOutcome outcome;
    bool service_copy_differs = false;
    UploadJob sent = job;
    // At most one more request: the edit of a file deleted on the service goes up as a new file.
    for (bool sent_as_new = false;;) {
      {
        upload::PreparedUpload prepared = upload::prepare_upload_bytes(*disk);
        // Read now because the prepared object ends with this block, while on_uploaded needs the
        // answer after it.
        service_copy_differs = prepared.service_copy_differs();
        outcome = send(sent, prepared.path(), if_match, activity);
      }  // a cleaned copy goes here, before the outcome is handled
      const auto* conflict = std::get_if<upload::Conflict>(&outcome);
      // A second request is made only for an existing target that the service no longer has.
      // Success, failure, a refusal with a version, or a repeated refusal leaves the loop with the
      // outcome to handle.
      if (!conflict || !gone_on_service(*conflict) || sent_as_new || !existing) break;
      sent = as_new_file(job, *existing, known_id);
      if_match.reset();
      sent_as_new = true;
    }

    if (auto* failed = std::get_if<upload::Failed>(&outcome)) return fail_job(job, failed->message);
    // From here on the job is sent and not the original, so a file recreated after its deletion on
    // the service is handled as new.
    if (auto* conflict = std::get_if<upload::Conflict>(&outcome)) return on_conflict(sent, *conflict);
    // An accepted upload ends the row of refusals; a later refusal of this file counts from one
    // again.
    memory_.unknown_conflicts.erase(job.path);
    on_uploaded(sent, std::get<upload::Uploaded>(outcome).resp, before, service_copy_differs, known_id);
  }

  // A 412 whose "current" is null: the service holds no file there any more (deleted or moved
  // away on another device), which is no version to compare an edit with.
  static bool gone_on_service(const upload::Conflict& conflict) { return conflict.current && conflict.current->is_null(); }

  // The job of an edit whose service file is gone, as a new file at the same place; the records
  // of the old file go, so that neither this pass nor the next names its version again.
  UploadJob as_new_file(const UploadJob& job, const Target& gone, std::optional<std::int64_t> known_id) {
    if (known_id) (void)file_index_remove(*known_id);
    identity_cache_remove_ci(job.path);
    // Keeps the old folder and takes the local name: "a/b/old.txt" with the local file new.txt
    // gives subpath "a/b" and name "new.txt". Without a slash the subpath is empty.
    const auto slash = gone.s.rfind('/');
    NewTarget fresh{gone.d, gone.f, slash == std::string::npos ? std::string() : gone.s.substr(0, slash),
                    last_component(job.path)};
    core::log_line(core::LogLevel::Warn,
                   core::tr("Файл {name} удалён на сервере, ваша правка загружается как новый файл",
                            {{"name", name_of(job.path)}}));
    return UploadJob{job.path, std::move(fresh), job.size};
  }

  static std::string changed_text() { return core::tr("файл изменился во время загрузки, загружу ещё раз"); }

  // When the file holds what the service stores: the service's version tag (none when the
  // service did not name it), so the mark keeps the base that was known.
  std::optional<std::optional<std::string>> content_matches(const UploadJob& job, const Target& target) {
    // The outer optional says whether the content matched, the inner one carries the tag. Every
    // step that cannot be completed returns no match, which costs an upload at worst and never
    // skips one.
    if (!run_.client) return std::nullopt;
    // The service's digest is asked for first, so the local file is not read and hashed when there
    // is nothing to compare it with.
    auto wanted = service_digest(*run_.client, run_.base, run_.key, target);
    if (!wanted) return std::nullopt;
    auto disk = parts_.cloud_files->storage_path(job.path);
    if (!disk) return std::nullopt;
    auto have = sha256_of_file(*disk);
    if (!have || *have != wanted->hash) return std::nullopt;
    return wanted->etag;
  }

  UploadOutcome send(const UploadJob& job, const std::filesystem::path& bytes, const std::optional<std::string>& if_match,
                     std::uint64_t activity) {
    const auto* fresh = std::get_if<NewTarget>(&job.target);
    const auto* existing = std::get_if<Target>(&job.target);
    const std::string own_name = last_component(job.path);
    // A file of exactly 16,777,216 bytes still goes as a single upload; one byte more takes the
    // resumable way. The size is the job's, not that of the prepared copy.
    if (job.size > kSingleUploadLimit) {
      if (!parts_.upload_resumable) return upload::Failed{missing_part("загрузка больших файлов").message};
      ResumableUpload upload;
      upload.path = bytes;
      upload.activity = activity;
      if (fresh) {
        upload.domain = fresh->domain;
        upload.folder = fresh->folder;
        upload.file_name = fresh->name;
        if (!fresh->subpath.empty()) upload.subpath = fresh->subpath;
      } else {
        upload.domain = existing->d;
        upload.folder = existing->f;
        upload.file_name = own_name;
        upload.overwrite = ResumableUpload::Overwrite{service_address(*existing), if_match};
      }
      return parts_.upload_resumable(run_, upload);
    }
    if (!run_.client) return upload::Failed{missing_part("загрузка новых и изменённых файлов").message};
    upload::SingleUpload upload;
    upload.path = bytes;
    if (fresh) {
      upload.domain = fresh->domain;
      upload.folder = fresh->folder;
      upload.file_name = fresh->name;
      if (!fresh->subpath.empty()) upload.subpath = fresh->subpath;
    } else {
      upload.domain = existing->d;
      upload.folder = existing->f;
      upload.file_name = own_name;
      // The replacement must land on the stored path, whatever the local name is: "docs/a.txt" is
      // split into subpath "docs" and custom filename "a.txt", while file_name carries the local
      // name.
      const auto slash = existing->s.rfind('/');
      upload.custom_filename = slash == std::string::npos ? existing->s : existing->s.substr(slash + 1);
      if (slash != std::string::npos) upload.subpath = existing->s.substr(0, slash);
      upload.if_match = if_match;
    }
    return upload::upload_single(*run_.client, run_.base, run_.key, upload, service::upload_routing(),
                                 upload::UploadPacing{system_clock(), system_sleeper(), run_.stop});
  }

  static Target placed_target(const UploadJob& job, const upload::UploadResp& resp) {
    if (const auto* existing = std::get_if<Target>(&job.target)) return *existing;
    const auto& fresh = std::get<NewTarget>(job.target);
    // The address in the reply comes first, because it tells where the service put the file. If it
    // cannot be decoded, the place asked for is used: subpath "docs" and name "a.txt" give
    // "docs/a.txt".
    if (auto stored = upload::percent_decode_path(resp.url, fresh.domain, fresh.folder))
      return {fresh.domain, fresh.folder, *stored};
    return {fresh.domain, fresh.folder, fresh.subpath.empty() ? fresh.name : fresh.subpath + "/" + fresh.name};
  }

  // The service holds what was sent: remember it, so that the next upload of this path replaces
  // that copy (an Existing upload naming its version) instead of making another file.
  void record_reply(const UploadJob& job, const Target& target, const upload::UploadResp& resp) {
    // Only ids from 1 up can key the index; a reply without one is remembered by path in the
    // identity cache.
    if (resp.id && *resp.id >= 1) {
      file_index_set_path(*resp.id, job.path, static_cast<std::int64_t>(job.size), target, resp.etag);
    } else {
      identity_cache_put(job.path, target);
    }
    note_own_server_change(job.path);
  }

  // Checks that the file is still what was sent, gives it its cloud identity, and marks it in
  // sync, in that order. The mark comes last because it declares disk and service equal, and
  // succeed runs only after it holds.
  void on_uploaded(const UploadJob& job, const upload::UploadResp& resp, const Before& before,
                   bool service_copy_differs, std::optional<std::int64_t> known_id) {
    cf::CloudFiles& layer = *parts_.cloud_files;
    const Target target = placed_target(job, resp);
    auto after = layer.get_file_attributes(job.path);
    if (!after) {
      if (!job.is_new()) return fail_job(job, after.error().message);
      // A new file gone from its path may have been renamed while it was sent. The fingerprint is
      // built from the look before sending, since the old path no longer has anything to read.
      if (parts_.follow_rename_during_upload) {
        UploadedCopy copy{target, resp.etag, resp.id.value_or(0)};
        UploadFingerprint fingerprint{static_cast<std::uint64_t>(std::max<std::int64_t>(before.look.file_size, 0)),
                                      unix_ns_of(before.look.last_write_time), unix_ns_of(before.look.creation_time)};
        parts_.follow_rename_during_upload(run_.folder, job.path, copy, fingerprint);
      } else {
        log_missing_part("перенос файла, переименованного во время загрузки");
      }
      WAKE = true;
      return;
    }
    // The request succeeded, but for older bytes: the reply is recorded as the service's state,
    // and the job still ends as failed so that the newer content is not marked in sync.
    if (!same_look(*after, before.look)) {
      record_reply(job, target, resp);
      remember_base_etag(job.path, resp.etag);
      return fail_job(job, changed_text());
    }

    const std::string blob = identity_blob(target, resp.id.value_or(0));
    std::optional<std::uint64_t> version = before.version;
    if (has(after->file_attributes, cf::FILE_ATTRIBUTE_REPARSE_POINT)) {
      // The service may have given the file another id, or it lies elsewhere now.
      const bool new_identity = resp.id && known_id != resp.id;
      if (new_identity || !job.is_new())
        if (auto placed = read_placeholder_identity(layer, job.path); placed && placed->identity != blob)
          (void)layer.update_placeholder(job.path, std::nullopt, blob, cf::CF_UPDATE_FLAG_NONE);
    } else {
      if (auto converted = layer.convert_to_placeholder(job.path, blob, cf::CF_CONVERT_FLAG_NONE); !converted) {
        return fail_job(job, core::tr("файл загружен, но не стал облачным: {error}", {{"error", converted.error().message}}));
      }
      // A plain file had no content version before, so it is read after the conversion, and the
      // look after that. A write before the version was read shows in the look; a later one makes
      // the mark fail.
      auto state = layer.get_sync_state(job.path);
      auto look = layer.get_file_attributes(job.path);
      // Written between the look above and the conversion: not what was sent.
      if (!state || !look || !same_look(*look, before.look)) {
        record_reply(job, target, resp);
        remember_base_etag(job.path, resp.etag);
        return fail_job(job, changed_text());
      }
      version = state->content_version;
    }
    // Without a version the mark could not be tied to the content that was sent, so the file is
    // treated as changed.
    if (!version) return fail_job(job, changed_text());
    if (auto marked = layer.mark_in_sync_at_version(job.path, *version, resp.etag.value_or(std::string())); !marked) {
      // The last chance for a write to slip in, between the checks above and the mark; it is
      // handled like a change seen in the look.
      if (is_version_mismatch(marked.error())) {
        record_reply(job, target, resp);
        remember_base_etag(job.path, resp.etag);
        return fail_job(job, changed_text());
      }
      return fail_job(job, core::tr("файл загружен, но не отмечен как синхронизированный: {error}",
                                    {{"error", marked.error().message}}));
    }
    (void)layer.set_service_copy_differs(job.path, service_copy_differs);
    succeed(job, target, resp);
  }

  // For the ways out where the file is not marked in sync, and the mark therefore does not carry
  // the new tag. A reply without a tag leaves the stored base alone.
  void remember_base_etag(const std::filesystem::path& path, const std::optional<std::string>& etag) {
    if (etag) (void)parts_.cloud_files->set_base_etag(path, *etag);
  }

  void succeed(const UploadJob& job, const Target& target, const upload::UploadResp& resp) {
    memory_.scan.last_seen.erase(job.path);
    if (resp.id && *resp.id >= 1) {
      file_index_set_path(*resp.id, job.path, static_cast<std::int64_t>(job.size), target, resp.etag);
    } else {
      identity_cache_put(job.path, target);
    }
    note_own_server_change(job.path);
    push_recent(run_.folder, job.path, target, job.size, !job.is_new(), clock_);
    // The accepted bytes have changed the figures quota_hold compares with, so a new reading is
    // asked for.
    QUOTA_REFRESH = true;
    if (run_.status) {
      std::lock_guard lock(run_.status->mutex);
      ++run_.status->record.uploaded;
    }
    const core::Placeholders pairs{{"name", name_of(job.path)}, {"size", format_size(job.size)}};
    core::log_line(core::LogLevel::Ok, job.is_new() ? core::tr("Загружен на CDN: {name} ({size})", pairs)
                                                    : core::tr("Обновлён на сервере: {name} ({size})", pairs));
    WAKE = true;
  }

  // With a readable version the decision goes to the edit_conflict part; without one the refusals
  // are counted and the file is retried a limited number of times.
  void on_conflict(const UploadJob& job, const upload::Conflict& conflict) {
    std::optional<Change> current = change_of(conflict.current);
    if (!current) {
      // The service did not say what it holds: nothing is decided here; a full listing brings
      // its version and a later pass tries again, a few times, then the file waits for a change.
      if (++memory_.unknown_conflicts[job.path] <= kUnknownConflictRetries) {
        // Refusals one to three end here, with no log line and no problem shown. The fourth passes
        // this block, clears the count and is reported.
        CURSOR_RESET = true;
        WAKE = true;
        return;
      }
      memory_.unknown_conflicts.erase(job.path);
      const std::string message = core::tr("сервер отклонил правку и не сообщил свою версию");
      // Stored with the file's size and last-write time but no end time, unlike the 60-second hold
      // of fail_job: waiting alone would not change the service's answer.
      if (auto look = parts_.cloud_files->get_file_attributes(job.path))
        memory_.scan.known_problems[job.path] = KnownProblem{
            message, static_cast<std::uint64_t>(std::max<std::int64_t>(look->file_size, 0)), look->last_write_time,
            std::nullopt};
      core::log_line(core::LogLevel::Error,
                     core::tr("Не загружен {name}: {error}", {{"name", name_of(job.path)}, {"error", message}}));
      lines_.push_back(problem_line(job.path, message));
      return;
    }
    // A missing part becomes an error status, so it is recorded and shown in the same way as a
    // handler that failed.
    Status handled = parts_.edit_conflict ? parts_.edit_conflict(run_.folder, job.path, current)
                                          : Status(missing_part("конфликты правок"));
    if (!handled) {
      const std::string message =
          core::tr("конфликт с версией на сервере, {error}", {{"error", handled.error().message}});
      if (auto look = parts_.cloud_files->get_file_attributes(job.path))
        memory_.scan.known_problems[job.path] = KnownProblem{
            message, static_cast<std::uint64_t>(std::max<std::int64_t>(look->file_size, 0)), look->last_write_time,
            std::nullopt};
      core::log_line(core::LogLevel::Error,
                     core::tr("Конфликт {name}: {error}", {{"name", name_of(job.path)}, {"error", message}}));
      lines_.push_back(problem_line(job.path, message));
    }
    WAKE = true;
  }

  // The common end of a job that went wrong: it sets the hold, logs, notifies and adds the problem
  // line. Callers return straight after it, so a job is reported once.
  void fail_job(const UploadJob& job, const std::string& message) {
    QUOTA_REFRESH = true;
    // The attributes are read afresh, so the hold belongs to the file as it is now and not as it
    // was when sending began. If they cannot be read, no hold is set. The steady clock keeps the
    // 60 seconds independent of changes to the system time.
    if (auto look = parts_.cloud_files->get_file_attributes(job.path))
      memory_.scan.known_problems[job.path] =
          KnownProblem{message, static_cast<std::uint64_t>(std::max<std::int64_t>(look->file_size, 0)),
                       look->last_write_time, clock_.steady_now() + kFailedUploadHold};
    const std::string name = name_of(job.path);
    core::log_line(core::LogLevel::Error, core::tr("Не загружен {name}: {error}", {{"name", name}, {"error", message}}));
    const std::string lost = core::tr("Нет связи с сервером: {error}", {{"error", ""}});
    // A lost connection can fail many files at once, so messages that begin with this text are
    // logged and listed but raise no notification.
    if (!message.starts_with(lost))
      core::notify_once("upload:" + name + ":" + message, core::tr("Файл не загружен на CDN"),
                        last_component(job.path) + ": " + message);
    lines_.push_back(problem_line(job.path, message));
  }

  // The references are borrowed for one pass; what they refer to must outlive the Pass object.
  EngineRun& run_;
  LocalPassMemory& memory_;
  const EngineParts& parts_;
  const Clock& clock_;
  // Problems in the order they were met: those of the scan first, then held, failed and refused
  // jobs. finish shortens the list, so nothing may be added after it.
  std::vector<std::string> lines_;
};

}  // namespace

void run_local_pass(EngineRun& run, LocalPassMemory& memory, const EngineParts& parts) {
  Pass(run, memory, parts).run();
}

LocalPass make_local_pass() {
  // Shared ownership lets copies of the returned function work on one memory, while another call
  // of make_local_pass starts with an empty one.
  auto memory = std::make_shared<LocalPassMemory>();
  return [memory](EngineRun& run) { run_local_pass(run, *memory, engine_parts()); };
}

void fill_upload_parts(EngineParts& parts) {
  parts.read_quota = read_quota;
  // The function itself is stored, not a pass made here, so each call through the parts creates
  // separate memory.
  parts.make_local_pass = make_local_pass;
}

}  // namespace vt::sync
