// What every image cleaner must hold on any input at all, checked by the fuzz targets and by
// the replay of the kept inputs: it returns (no crash, no read outside the data), and a
// cleaned file has nothing left to clean, so cleaning it again gives the same bytes. A
// metadata block that slipped through the first pass would be removed by the second and show
// up as a difference.
#pragma once

#include <optional>

#include "desktop/upload/image_cleaners/image_bytes.h"

namespace vt::upload::fuzz {

template <class Cleaner>
bool cleans_stably(Cleaner clean, ByteView data) {
  std::optional<Bytes> once = clean(data);
  if (!once) return true;
  std::optional<Bytes> twice = clean(*once);
  return twice && *twice == *once;
}

}  // namespace vt::upload::fuzz
