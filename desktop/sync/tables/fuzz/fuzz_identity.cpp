// libFuzzer entry for the identity blobs that placeholders carry: whatever bytes a placeholder
// holds, reading them never crashes, an identity that reads also reads as its target, and what
// reads is written back by identity_blob to bytes that read as the same identity.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/sync/tables/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  const auto target = vt::sync::parse_target(blob);
  const auto identity = vt::sync::parse_identity(blob);
  if (!identity) return 0;
  if (!target || *target != identity->target()) std::abort();
  const auto again = vt::sync::parse_identity(vt::sync::identity_blob(identity->target(), identity->i));
  if (!again || *again != *identity) std::abort();
  return 0;
}
