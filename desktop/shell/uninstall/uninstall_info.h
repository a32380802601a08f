// What the uninstaller page shows before the user confirms: the sync folders of the accounts
// (each once), whether each exists, how many files in it are on this computer alone, and
// whether the installation is the machine's or this user's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/core/settings/settings_record.h"
#include "platform/known_folders.h"

namespace vt::shell {

// A walk of one sync folder stops after this many entries.
inline constexpr std::uint64_t kMostCountedEntries = 200'000;

// Whether an item of a sync folder is one the cloud-files layer keeps a record of: given the
// item's key ("/"-separated, relative to the folder).
using RecordedItem = std::function<bool(const std::string& key)>;
// The records of one sync folder, read once before its walk.
using RecordsOf = std::function<RecordedItem(const std::filesystem::path& folder)>;

// Files below `folder` that only this computer holds: not hidden (no leading "."), neither a
// folder nor a link, and without a record of the cloud-files layer. Links to folders are not
// followed; the walk stops at kMostCountedEntries visited entries and gives the count so far.
std::uint64_t local_only_count(const std::filesystem::path& folder, const RecordedItem& recorded,
                               std::uint64_t most_entries = kMostCountedEntries);

// Whether `folder` lies under a programs folder for every user: the folders in ProgramW6432,
// ProgramFiles and ProgramFiles(x86) when set, else the machine's programs folder; compared by
// whole components.
bool is_under_program_files(const std::filesystem::path& folder, const platform::EnvironmentLookup& environment,
                            const platform::KnownFolders& folders);

struct UninstallFolder {
  std::string path;
  std::string name;
  bool exists = false;
  std::uint64_t local_only = 0;
};

struct UninstallInfo {
  std::vector<UninstallFolder> folders;
  std::string install_dir;
  bool machine = false;
  std::uint64_t accounts = 0;
};

// The folders of `accounts`: blank ones skipped, a folder equal to an earlier one (ASCII letters
// without regard to case) listed once under the first account.
UninstallInfo uninstall_info(const std::optional<std::string>& install_dir, const std::vector<core::Account>& accounts,
                             bool machine, const RecordsOf& records);

nlohmann::ordered_json uninstall_info_json(const UninstallInfo& info);

}  // namespace vt::shell
