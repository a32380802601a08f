// Large files go to the service as a session of 8 MiB parts, so that an upload that breaks off
// continues where it stopped: the service is asked which parts it holds and only the others
// are sent. The session of each file is remembered in UPLOAD_SESSIONS for as long as the file
// and its target stay the same.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/stop_signal.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/service/transport/api_transport.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/upload/upload_single/upload_outcome.h"

namespace vt::upload {

// Attempts of one part, and the pause before each attempt after the first: 2, 4, 8, 16 s.
inline constexpr int kPartAttempts = 5;

struct ResumableContext {
  service::UploadRouting* routing = nullptr;  // null: the process-wide routing
  Sleeper* sleeper = nullptr;                 // null: the real one
  // Raised while the pauses between attempts run: the upload ends at once as a failure whose
  // session stays for the next call.
  const StopSignal* stop = nullptr;
};

// Blocks the calling thread until the file is stored on the service or the upload has failed.
// Progress is written, part by part, into the upload's activity. Failures that the next call
// can repair keep the session; a changed file, a refused part or completion abort it.
UploadOutcome upload_resumable(const service::HttpClient& client, std::string_view api_base, std::string_view key,
                               const sync::ResumableUpload& upload, const ResumableContext& context = {});

// Fills the engine's resumable-upload step with upload_resumable on the engine's own client,
// its account and its stop signal.
void fill_resumable_upload_part(sync::EngineParts& parts);

}  // namespace vt::upload
