// The small process-wide sets through which the engine and the local change handling recognise
// the echo of their own changes: a change this client made on the service comes back through
// the change feed (OWN_CHANGES), a removal it makes in the folder comes back as a delete report
// (SELF_CHANGES), and a deletion queued for the service's trash must not be brought back by the
// feed meanwhile (QUEUED_DELETES, DELETING). Each set has its own lock, held for one operation.
// None is emptied while the process runs.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/clock.h"

namespace vt::sync {

// How long a queued deletion keeps covering its path after its last marking.
inline constexpr std::chrono::seconds kQueuedDeleteLifetime{30};

// OWN_CHANGES, matched by exact component-wise path equality; a take consumes the entry.
void note_own_server_change(const std::filesystem::path& path);
bool take_own_server_change(const std::filesystem::path& path);

// SELF_CHANGES, matched the same way; the test consumes the mark. A mark counts for
// kSelfChangeLifetime only: when the report of the program's own removal never comes, a later
// change that the user makes at that path must not be swallowed as the program's own.
inline constexpr std::chrono::seconds kSelfChangeLifetime{60};
void mark_self_change(const std::filesystem::path& path);
bool is_self_change(const std::filesystem::path& path);
// The same at a given moment of the monotonic clock.
void mark_self_change_at(const std::filesystem::path& path, SteadyTime now);
bool is_self_change_at(const std::filesystem::path& path, SteadyTime now);

// QUEUED_DELETES: marking adds the path or restarts its time. The test first drops entries
// marked kQueuedDeleteLifetime ago or earlier, then answers whether an entry equals the path
// case-insensitively or is a folder above it (same letter case below).
void mark_delete_queued(const std::filesystem::path& path, const Clock& clock = system_clock());
bool is_delete_queued(const std::filesystem::path& path, const Clock& clock = system_clock());
// Forgets the mark of exactly this path (a trash request that failed: the feed may bring it back).
void unmark_delete_queued(const std::filesystem::path& path);

// DELETING: the paths of a trash request in flight, added and removed by its owner; tested
// like QUEUED_DELETES, without expiry and without removing anything.
void mark_deleting(const std::filesystem::path& path, bool deleting);
bool is_deleting(const std::filesystem::path& path);

}  // namespace vt::sync
