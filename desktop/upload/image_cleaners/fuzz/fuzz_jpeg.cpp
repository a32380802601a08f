// libFuzzer entry for the JPEG cleaner.
#include <cstdlib>

#include "desktop/upload/image_cleaners/clean_jpeg.h"
#include "desktop/upload/image_cleaners/fuzz/cleaner_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only a crash makes libFuzzer record the input, so a failed check has to abort; returning
  // counts as a pass.
  if (!vt::upload::fuzz::cleans_stably(vt::upload::strip_jpeg_metadata, vt::upload::ByteView(data, size))) std::abort();
  return 0;
}
