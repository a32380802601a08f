// The vocabulary of the cloud-files layer: the flags, states, attributes, callback records and
// error codes that the sync engine uses, with the numeric values its callers expect, so that
// engine code reads the same here as it would against the system it was written for.
#pragma once

#include "platform/win_errors.h"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vt::platform {

// ---- Result codes -------------------------------------------------------------------------

using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;

constexpr HRESULT hresult_from_win32(std::uint32_t code) {
  return code == 0 ? 0 : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);

// ---- File attributes and reparse tags as a directory listing reports them -----------------

constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr std::uint32_t FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr std::uint32_t FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr std::uint32_t FILE_ATTRIBUTE_PINNED = 0x80000;
constexpr std::uint32_t FILE_ATTRIBUTE_UNPINNED = 0x100000;
constexpr std::uint32_t FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS = 0x400000;

constexpr std::uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr std::uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr std::uint32_t IO_REPARSE_TAG_CLOUD = 0x9000001Au;

constexpr bool IsReparseTagNameSurrogate(std::uint32_t tag) { return (tag & 0x20000000u) != 0; }

// ---- Cloud-files enumerations and flags ----------------------------------------------------

using CF_CONNECTION_KEY = std::int64_t;
using CF_TRANSFER_KEY = std::int64_t;
using CF_REQUEST_KEY = std::int64_t;

// Times are FILETIME counts: 100-nanosecond units since 1601-01-01 00:00:00 UTC.
using FILETIME_COUNT = std::int64_t;
constexpr FILETIME_COUNT kFiletimeOfUnixEpoch = 116444736000000000;

enum CF_CALLBACK_TYPE : std::uint32_t {
  CF_CALLBACK_TYPE_FETCH_DATA = 0,
  CF_CALLBACK_TYPE_NOTIFY_DELETE = 9,
  CF_CALLBACK_TYPE_NOTIFY_DELETE_COMPLETION = 10,
  CF_CALLBACK_TYPE_NOTIFY_RENAME = 11,
  CF_CALLBACK_TYPE_NOTIFY_RENAME_COMPLETION = 12,
  CF_CALLBACK_TYPE_NONE = 0xFFFFFFFFu,
};

enum CF_OPERATION_TYPE : std::uint32_t {
  CF_OPERATION_TYPE_TRANSFER_DATA = 0,
  CF_OPERATION_TYPE_ACK_DELETE = 6,
  CF_OPERATION_TYPE_ACK_RENAME = 7,
};

enum CF_PIN_STATE : std::uint32_t {
  CF_PIN_STATE_UNSPECIFIED = 0,
  CF_PIN_STATE_PINNED = 1,
  CF_PIN_STATE_UNPINNED = 2,
  CF_PIN_STATE_EXCLUDED = 3,
  CF_PIN_STATE_INHERIT = 4,
};

enum CF_IN_SYNC_STATE : std::uint32_t {
  CF_IN_SYNC_STATE_NOT_IN_SYNC = 0,
  CF_IN_SYNC_STATE_IN_SYNC = 1,
};

using CF_CONNECT_FLAGS = std::uint32_t;
constexpr CF_CONNECT_FLAGS CF_CONNECT_FLAG_NONE = 0;
constexpr CF_CONNECT_FLAGS CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH = 0x4;

using CF_CREATE_FLAGS = std::uint32_t;
constexpr CF_CREATE_FLAGS CF_CREATE_FLAG_NONE = 0;
constexpr CF_CREATE_FLAGS CF_CREATE_FLAG_STOP_ON_ERROR = 0x1;

using CF_PLACEHOLDER_CREATE_FLAGS = std::uint32_t;
constexpr CF_PLACEHOLDER_CREATE_FLAGS CF_PLACEHOLDER_CREATE_FLAG_NONE = 0;
constexpr CF_PLACEHOLDER_CREATE_FLAGS CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION = 0x1;
constexpr CF_PLACEHOLDER_CREATE_FLAGS CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC = 0x2;

using CF_UPDATE_FLAGS = std::uint32_t;
constexpr CF_UPDATE_FLAGS CF_UPDATE_FLAG_NONE = 0;
constexpr CF_UPDATE_FLAGS CF_UPDATE_FLAG_VERIFY_IN_SYNC = 0x1;
constexpr CF_UPDATE_FLAGS CF_UPDATE_FLAG_MARK_IN_SYNC = 0x2;
constexpr CF_UPDATE_FLAGS CF_UPDATE_FLAG_DEHYDRATE = 0x4;
constexpr CF_UPDATE_FLAGS CF_UPDATE_FLAG_REMOVE_FILE_IDENTITY = 0x20;
constexpr CF_UPDATE_FLAGS CF_UPDATE_FLAG_CLEAR_IN_SYNC = 0x40;

using CF_CONVERT_FLAGS = std::uint32_t;
constexpr CF_CONVERT_FLAGS CF_CONVERT_FLAG_NONE = 0;
constexpr CF_CONVERT_FLAGS CF_CONVERT_FLAG_MARK_IN_SYNC = 0x1;
constexpr CF_CONVERT_FLAGS CF_CONVERT_FLAG_DEHYDRATE = 0x2;

using CF_SET_PIN_FLAGS = std::uint32_t;
constexpr CF_SET_PIN_FLAGS CF_SET_PIN_FLAG_NONE = 0;
constexpr CF_SET_PIN_FLAGS CF_SET_PIN_FLAG_RECURSE = 0x1;
constexpr CF_SET_PIN_FLAGS CF_SET_PIN_FLAG_RECURSE_ONLY = 0x2;

using CF_SET_IN_SYNC_FLAGS = std::uint32_t;
constexpr CF_SET_IN_SYNC_FLAGS CF_SET_IN_SYNC_FLAG_NONE = 0;

constexpr std::uint32_t CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY = 0x1;
constexpr std::uint32_t CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY = 0x1;
constexpr std::uint32_t CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE = 0x2;
constexpr std::uint32_t CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE = 0x4;

constexpr std::size_t CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH = 4096;
// Transfers must start and (except the last one, which ends at end of file) end on this grain.
constexpr std::int64_t kTransferAlignment = 4096;

// ---- Sync-root registration record ---------------------------------------------------------

enum class StorageProviderHydrationPolicy : std::uint32_t { Partial = 0, Progressive = 1, Full = 2, AlwaysFull = 3 };
enum class StorageProviderPopulationPolicy : std::uint32_t { Full = 1, AlwaysFull = 2 };
enum class StorageProviderHardlinkPolicy : std::uint32_t { None = 0, Allowed = 1 };
enum class StorageProviderProtectionMode : std::uint32_t { Unknown = 0, Personal = 1 };
constexpr std::uint32_t StorageProviderHydrationPolicyModifier_None = 0;
constexpr std::uint32_t StorageProviderHydrationPolicyModifier_AutoDehydrationAllowed = 4;
constexpr std::uint32_t StorageProviderInSyncPolicy_Default = 0;
constexpr std::uint32_t StorageProviderInSyncPolicy_FileCreationTime = 0x1;
constexpr std::uint32_t StorageProviderInSyncPolicy_DirectoryCreationTime = 0x10;

struct SyncRootInfo {
  std::string id;
  std::string path;  // the folder; stored in its canonical form by the registration
  std::string display_name_resource;
  std::string icon_resource;
  StorageProviderHydrationPolicy hydration_policy = StorageProviderHydrationPolicy::Full;
  std::uint32_t hydration_policy_modifier = StorageProviderHydrationPolicyModifier_None;
  StorageProviderPopulationPolicy population_policy = StorageProviderPopulationPolicy::AlwaysFull;
  std::uint32_t in_sync_policy = StorageProviderInSyncPolicy_Default;
  StorageProviderHardlinkPolicy hardlink_policy = StorageProviderHardlinkPolicy::None;
  bool show_siblings_as_group = false;
  std::string version;
  StorageProviderProtectionMode protection_mode = StorageProviderProtectionMode::Unknown;
  bool allow_pinning = false;

  bool operator==(const SyncRootInfo&) const = default;
};

// ---- Placeholder records -------------------------------------------------------------------

struct FsMetadata {
  FILETIME_COUNT creation_time = 0;
  FILETIME_COUNT last_access_time = 0;
  FILETIME_COUNT last_write_time = 0;
  FILETIME_COUNT change_time = 0;
  std::uint32_t file_attributes = FILE_ATTRIBUTE_NORMAL;
  std::int64_t file_size = 0;
};

struct PlaceholderCreateInfo {
  std::string relative_file_name;
  FsMetadata fs_metadata;
  std::string file_identity;  // bytes, at most CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH
  CF_PLACEHOLDER_CREATE_FLAGS flags = CF_PLACEHOLDER_CREATE_FLAG_NONE;
  // The engine's base etag (see PlaceholderSyncState), kept with the new record, so that a new
  // placeholder needs no second write to carry it.
  std::string base_etag;
  HRESULT result = S_OK;  // set by create_placeholders for this entry
};

// What the layer keeps beside a placeholder for the engine; none of it is part of the identity.
struct PlaceholderSyncState {
  // Grows with every write, truncate or replacement of the content, by any program. Read it
  // before hashing or uploading and hand it back to mark_in_sync_at_version, so a change made
  // meanwhile is never marked in sync.
  std::uint64_t content_version = 0;
  // The service version (etag) the local content was last in sync with; empty when unknown.
  std::string base_etag;
  // The upload sent a cleaned copy, so the service's bytes differ from the local ones.
  bool service_copy_differs = false;
};

struct PlaceholderBasicInfo {
  CF_PIN_STATE pin_state = CF_PIN_STATE_UNSPECIFIED;
  CF_IN_SYNC_STATE in_sync_state = CF_IN_SYNC_STATE_NOT_IN_SYNC;
  std::int64_t file_id = 0;
  std::int64_t sync_root_file_id = 0;
  std::string file_identity;
};

// One entry of a directory listing, in the terms the engine's walks read.
struct FindData {
  std::string name;
  std::uint32_t file_attributes = 0;
  std::uint32_t reparse_tag = 0;  // meaningful when FILE_ATTRIBUTE_REPARSE_POINT is set
  std::int64_t file_size = 0;
  FILETIME_COUNT creation_time = 0;
  FILETIME_COUNT last_access_time = 0;
  FILETIME_COUNT last_write_time = 0;
  FILETIME_COUNT change_time = 0;
};

// One item of a folder with what the layer keeps of it, read in the same step as the listing
// (list_placeholders): for a placeholder its identity, in-sync mark and the engine's state.
struct PlaceholderListing {
  FindData data;
  bool is_placeholder = false;  // a file or folder with a record; the rest is empty when not
  std::string file_identity;
  bool in_sync = false;
  PlaceholderSyncState state;
};

// ---- Callbacks and the answers to them -----------------------------------------------------

struct CallbackInfo {
  CF_CONNECTION_KEY connection_key = 0;
  std::string volume_dos_name;  // empty here: there are no drive letters
  std::string normalized_path;  // the whole path of the item
  CF_TRANSFER_KEY transfer_key = 0;
  CF_REQUEST_KEY request_key = 0;
  std::string file_identity;
  std::int64_t file_size = 0;
};

struct FetchDataParameters {
  std::int64_t required_file_offset = 0;
  std::int64_t required_length = 0;
};
struct DeleteParameters {
  std::uint32_t flags = 0;
};
struct RenameParameters {
  std::uint32_t flags = 0;
  std::string target_path;  // the whole target path
};
// After a delete or rename that the provider agreed to: whether it was then carried out. A
// failure here means the item is still where it was, although the provider was told otherwise.
struct DeleteCompletionParameters {
  std::uint32_t flags = 0;
  NTSTATUS completion_status = STATUS_SUCCESS;
};
struct RenameCompletionParameters {
  std::uint32_t flags = 0;
  std::string source_path;  // the whole path the item had; normalized_path names the target
  NTSTATUS completion_status = STATUS_SUCCESS;
};
using CallbackParameters = std::variant<FetchDataParameters, DeleteParameters, RenameParameters,
                                        DeleteCompletionParameters, RenameCompletionParameters>;

using CallbackFunction = std::function<void(const CallbackInfo&, const CallbackParameters&)>;

struct CallbackRegistration {
  CF_CALLBACK_TYPE type = CF_CALLBACK_TYPE_NONE;
  CallbackFunction callback;
};

struct OperationInfo {
  CF_OPERATION_TYPE type = CF_OPERATION_TYPE_TRANSFER_DATA;
  CF_CONNECTION_KEY connection_key = 0;
  CF_TRANSFER_KEY transfer_key = 0;
  CF_REQUEST_KEY request_key = 0;
};

struct TransferDataParameters {
  NTSTATUS completion_status = STATUS_SUCCESS;
  std::span<const std::byte> buffer;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};
struct AckParameters {
  NTSTATUS completion_status = STATUS_SUCCESS;
};
using OperationParameters = std::variant<TransferDataParameters, AckParameters>;

// ---- Time conversion -----------------------------------------------------------------------

constexpr FILETIME_COUNT filetime_from_unix_ns(std::int64_t ns) { return kFiletimeOfUnixEpoch + ns / 100; }
constexpr std::int64_t unix_ns_from_filetime(FILETIME_COUNT ft) { return (ft - kFiletimeOfUnixEpoch) * 100; }

}  // namespace vt::platform
