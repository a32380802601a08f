/*
 * Translates service records into calls on the cloud-files layer: times into FILETIME counts, and
 * specs and changes into placeholders that are created, updated or restored. Updates also
 * dehydrate, so they discard local content, and a pin is lifted around them. After a move, a
 * short-lived thread writes the identity again twice and renews the in-sync mark if the content
 * has not changed since. A locked counter of those threads lets a caller wait until none uses the
 * layer any more.
 */
#include "desktop/sync/server_to_folder/placeholder_ops.h"

#include <array>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/upload/prepare_upload/prepare_upload.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using namespace platform;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes year -1, which gives era -1 and
  // year 399 within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146,097 days. For 1970-01-01 the year is 1969, so era 4, year 369 and
  // day 306 give doe 135,080; 584,388 + 135,080 - 719,468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A cursor over the text. A failed digits() may leave it part of the way in, so callers give up on
// the first failure, while a failed take() does not move and another character can be tried.
struct Reader {
  std::string_view text;
  std::size_t at = 0;
  bool digits(int count, int& out) {
    out = 0;
    for (int k = 0; k < count; ++k, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
      out = out * 10 + (text[at] - '0');
    }
    return true;
  }
  bool take(char c) {
    if (at < text.size() && text[at] == c) return ++at, true;
    return false;
  }
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds since 1970 and nanoseconds of "YYYY-MM-DD(T|t| )HH:MM:SS[.f](Z|z|±HH:MM)", or with
// `offset_required` false also without the offset (read as UTC).
std::optional<std::pair<std::int64_t, std::int64_t>> read_date_time(std::string_view text, bool offset_required) {
  Reader r{text};
  int y, mo, d, h, mi, s;
  if (!r.digits(4, y) || !r.take('-') || !r.digits(2, mo) || !r.take('-') || !r.digits(2, d)) return std::nullopt;
  // A blank between date and time is accepted only in the form that requires an offset.
  if (!(r.take('T') || r.take('t') || (offset_required && r.take(' ')))) return std::nullopt;
  if (!r.digits(2, h) || !r.take(':') || !r.digits(2, mi) || !r.take(':') || !r.digits(2, s)) return std::nullopt;
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap(y))) return std::nullopt;
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::int64_t nanos = 0;
  if (r.take('.')) {
    int count = 0;
    while (r.at < text.size() && text[r.at] >= '0' && text[r.at] <= '9') {
      // Digits after the ninth are read past but dropped, so extra precision neither overflows nor
      // fails.
      if (count < 9) nanos = nanos * 10 + (text[r.at] - '0');
      ++count;
      ++r.at;
    }
    if (count == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" is one digit and eight multiplications,
    // 500,000,000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (r.take('Z') || r.take('z')) {
  } else if (r.at < text.size() && (text[r.at] == '+' || text[r.at] == '-')) {
    if (!offset_required) return std::nullopt;
    const int sign = text[r.at++] == '-' ? -1 : 1;
    int oh, om;
    if (!r.digits(2, oh) || !r.take(':') || !r.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    // Subtracted further down: 12:00+03:00 gives an offset of 10,800 and so 09:00 UTC.
    offset = sign * (oh * 3600 + om * 60);
  } else if (offset_required) {
    return std::nullopt;
  }
  // Anything left over makes the whole text invalid, so a readable beginning is not enough.
  if (r.at != text.size()) return std::nullopt;
  // A leap second reads as the next second.
  const std::int64_t seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
  return std::pair{seconds, nanos};
}

// How many re-mark threads run; tests wait for them before their layer goes.
std::mutex REMARKS_LOCK;
std::condition_variable REMARKS_DONE;
int RUNNING_REMARKS = 0;
RemarkThreadStarter REMARK_THREAD_STARTER;  // set by tests before any re-mark runs

}  // namespace

// A missing, unreadable or unrepresentable time becomes the Unix epoch, so a bad date in a record
// never stops the file from being placed.
FILETIME_COUNT server_time_to_filetime(const std::optional<std::string>& text) {
  if (!text) return kFiletimeOfUnixEpoch;
  // The form with an offset is tried first; the second reading accepts a time without one and
  // takes it as UTC.
  auto read = read_date_time(*text, true);
  if (!read) read = read_date_time(*text, false);
  if (!read) return kFiletimeOfUnixEpoch;
  const auto [seconds, nanos] = *read;
  // FILETIME holds about 29,000 years either side; beyond that the time is not representable.
  constexpr std::int64_t kLimit = (INT64_MAX - kFiletimeOfUnixEpoch) / 10'000'000 - 1;
  // The lower bound keeps the count from going negative: a date before 1601, where FILETIME
  // begins, falls back to the epoch.
  if (seconds > kLimit || seconds < -kFiletimeOfUnixEpoch / 10'000'000) return kFiletimeOfUnixEpoch;
  // FILETIME counts steps of 100 ns: 1.5 seconds after the epoch adds 10,000,000 + 5,000,000.
  return seconds * 10'000'000 + nanos / 100 + kFiletimeOfUnixEpoch;
}

Result<std::filesystem::path> create_folder_placeholders(CloudFiles& cloud_files, const std::filesystem::path& parent,
                                                         const std::string& name, FILETIME_COUNT time) {
  const std::filesystem::path joined = parent / name;
  // Anything at all there is left alone and taken as the folder.
  if (cloud_files.get_file_attributes(joined)) return joined;
  PlaceholderSpec spec{name, "dir:" + name, 0, time, true, {}};
  // A refused call and a refused entry both arrive here as one failure. The message gains the
  // folder's path, while kind and code are passed on for callers that decide by them.
  if (auto made = create_placeholders(cloud_files, parent, spec); !made)
    return fail(core::tr("папка {folder}: {error}", {{"folder", joined.string()}, {"error", made.error().message}}),
                made.error().kind, made.error().code);
  return joined;
}

// A batch of one: the call's own failure and the entry's are folded into a single status.
Status create_placeholders(CloudFiles& cloud_files, const std::filesystem::path& parent, const PlaceholderSpec& spec) {
  auto made = create_placeholders(cloud_files, parent, std::span<const PlaceholderSpec>(&spec, 1));
  if (!made) return made.error();
  return made->front();
}

// Failures come on two levels: an error for the whole result means the call itself failed,
// otherwise there is one status per spec in the same order. A caller has to look at both.
Result<std::vector<Status>> create_placeholders(CloudFiles& cloud_files, const std::filesystem::path& parent,
                                                std::span<const PlaceholderSpec> specs) {
  std::vector<PlaceholderCreateInfo> entries(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const PlaceholderSpec& spec = specs[i];
    PlaceholderCreateInfo& entry = entries[i];
    entry.relative_file_name = spec.name;
    entry.fs_metadata.creation_time = entry.fs_metadata.last_access_time = entry.fs_metadata.last_write_time =
        entry.fs_metadata.change_time = spec.time;
    entry.fs_metadata.file_attributes = spec.is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    entry.fs_metadata.file_size = spec.is_dir ? 0 : static_cast<std::int64_t>(spec.size);
    entry.file_identity = spec.identity;
    entry.base_etag = spec.base_etag;
    // New placeholders match the service and start in sync. For folders the second flag marks the
    // listing as complete, so opening one does not ask the engine to fill it.
    entry.flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC |
                  (spec.is_dir ? CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION : 0);
  }
  if (auto made = cloud_files.create_placeholders(parent, entries, CF_CREATE_FLAG_NONE); !made) return made.error();
  std::vector<Status> results;
  results.reserve(entries.size());
  for (const auto& entry : entries) results.push_back(entry.result == S_OK ? ok() : Status(cf_failure(entry.result)));
  return results;
}

// Dehydrating drops the local content, so the file is fetched anew at its next open. With
// Verify::On the layer refuses a file that is not in sync, which protects a local edit; with
// Verify::Off such an edit is lost.
Status update_placeholder(CloudFiles& cloud_files, const std::filesystem::path& path, std::int64_t size,
                          FILETIME_COUNT time, const std::string& identity, Verify verify) {
  FsMetadata metadata;
  metadata.creation_time = metadata.last_access_time = metadata.last_write_time = metadata.change_time = time;
  metadata.file_attributes = FILE_ATTRIBUTE_NORMAL;
  metadata.file_size = size;
  CF_UPDATE_FLAGS flags = CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE;
  if (verify == Verify::On) flags |= CF_UPDATE_FLAG_VERIFY_IN_SYNC;
  return cloud_files.update_placeholder(path, metadata, identity, flags);
}

Status update_placeholder_keep_pin(CloudFiles& cloud_files, const std::filesystem::path& path, std::int64_t size,
                                   FILETIME_COUNT time, const std::string& identity, Verify verify) {
  auto attributes = cloud_files.get_file_attributes(path);
  // Without attributes the pin is unknown, and the plain update reports whatever is wrong with the
  // path.
  if (!attributes || !(attributes->file_attributes & FILE_ATTRIBUTE_PINNED))
    return update_placeholder(cloud_files, path, size, time, identity, verify);
  (void)cloud_files.set_pin_state(path, CF_PIN_STATE_UNSPECIFIED, CF_SET_PIN_FLAG_NONE);
  // The result is held back until the pin is restored, which happens after a failed update too.
  // Failures to change the pin are ignored.
  auto updated = update_placeholder(cloud_files, path, size, time, identity, verify);
  (void)cloud_files.set_pin_state(path, CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE);
  return updated;
}

// Overwrites the local state without checking for edits, so the caller must already have decided
// that the service's version wins.
Status restore_server_version(CloudFiles& cloud_files, const std::filesystem::path& path, const Change& change) {
  const std::string blob = identity_blob(change_identity_parts(change), change.id);
  auto restored = update_placeholder_keep_pin(cloud_files, path, change.size, server_time_to_filetime(change.updated_at),
                                              blob, Verify::Off);
  // After a failed update the old content may still be there, so the new etag must not be recorded
  // for it.
  if (!restored) return restored;
  // The content is the service's version now.
  if (change.etag) (void)cloud_files.set_base_etag(path, *change.etag);
  return ok();
}

// Sets the mark whatever the content is now; remark_in_sync_once() uses the call tied to a content
// version instead.
Status mark_in_sync(CloudFiles& cloud_files, const std::filesystem::path& path) {
  return cloud_files.set_in_sync_state(path, CF_IN_SYNC_STATE_IN_SYNC, CF_SET_IN_SYNC_FLAG_NONE);
}

Status convert_to_cloud_placeholder(CloudFiles& cloud_files, const std::filesystem::path& path,
                                    const std::string& identity) {
  return cloud_files.convert_to_placeholder(path, identity, CF_CONVERT_FLAG_MARK_IN_SYNC);
}

std::string convert_error_text(const Failure& error) {
  return core::tr("файл загружен, но не стал облачным: {error}", {{"error", error.message}});
}

std::string in_sync_error_text(const Failure& error) {
  return core::tr("файл загружен, но не отмечен как синхронизированный: {error}", {{"error", error.message}});
}

// If either query fails, the basis stays as default-made, with nothing read from the file.
RemarkBasis remark_basis(CloudFiles& cloud_files, const std::filesystem::path& path) {
  RemarkBasis basis;
  auto info = cloud_files.get_placeholder_info(path);
  auto state = cloud_files.get_sync_state(path);
  if (!info || !state) return basis;
  basis.was_in_sync = info->in_sync_state == CF_IN_SYNC_STATE_IN_SYNC;
  basis.content_version = state->content_version;
  return basis;
}

void remark_in_sync_once(CloudFiles& cloud_files, const std::filesystem::path& path, const std::string& identity,
                         const RemarkBasis& basis) {
  // The identity always follows the move (the rename handling finds the file by it); the mark
  // only while the content is what was in sync, so an edit made meanwhile stays an edit.
  (void)cloud_files.update_placeholder(path, std::nullopt, identity, CF_UPDATE_FLAG_NONE);
  if (basis.was_in_sync) (void)cloud_files.mark_in_sync_at_version(path, basis.content_version, std::nullopt);
}

void spawn_remark_in_sync(CloudFiles& cloud_files, const std::filesystem::path& path, const std::string& identity) {
  // Read on the caller's thread before the delay starts: an edit during the wait changes the
  // content version, and the later mark then no longer applies.
  const RemarkBasis basis = remark_basis(cloud_files, path);
  {
    // Counted before the thread exists, so a waiter cannot see zero while a re-mark is about to
    // start.
    std::lock_guard lock(REMARKS_LOCK);
    ++RUNNING_REMARKS;
  }
  // Path, identity and basis are copied, but the layer is held by reference and must outlive the
  // roughly two seconds this runs. The copies also leave the originals intact for the fallback
  // below once the lambda has been moved.
  auto remark = [&cloud_files, path, identity, basis] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    remark_in_sync_once(cloud_files, path, identity, basis);
    // The second pass comes 2000 ms after the start and repeats the first, in case the layer has
    // undone it meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    remark_in_sync_once(cloud_files, path, identity, basis);
    std::lock_guard lock(REMARKS_LOCK);
    // Comes after the last use of the layer, so a count of zero means the layer may be destroyed.
    --RUNNING_REMARKS;
    REMARKS_DONE.notify_all();
  };
  try {
    if (REMARK_THREAD_STARTER) {
      REMARK_THREAD_STARTER(std::move(remark));
    } else {
      std::thread(std::move(remark)).detach();
    }
  } catch (const std::system_error&) {
    // No thread to be had: the engine goes on, and the identity goes in at once. A mark the
    // layer's own settling undoes later leaves the file to the local pass, as any unsynced one.
    remark_in_sync_once(cloud_files, path, identity, basis);
    std::lock_guard lock(REMARKS_LOCK);
    --RUNNING_REMARKS;
    REMARKS_DONE.notify_all();
  }
}

void set_remark_thread_starter(RemarkThreadStarter starter) { REMARK_THREAD_STARTER = std::move(starter); }

// Returns at once when nothing is running. It does not stop new re-marks, so the caller must have
// ended whatever starts them.
void wait_for_remark_threads() {
  std::unique_lock lock(REMARKS_LOCK);
  REMARKS_DONE.wait(lock, [] { return RUNNING_REMARKS == 0; });
}

// Taken by value, so a record moved in ends its life with this call.
void drop_temp_copy(upload::PreparedUpload prepared) {
  // The record owns a cleaned copy and deletes it as it goes; the user's own file it never owns.
  (void)prepared;
}

}  // namespace vt::sync
