// Replays the kept fuzz inputs (seeds and every input that once crashed a cleaner) through the
// cleaners in the ordinary test build, so a fault found by fuzzing stays fixed even where
// clang's fuzzer cannot be built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/upload/image_cleaners/clean_jpeg.h"
#include "desktop/upload/image_cleaners/clean_png.h"
#include "desktop/upload/image_cleaners/clean_webp.h"
#include "desktop/upload/image_cleaners/fuzz/cleaner_check.h"

namespace vt::upload {
namespace {

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class Cleaner>
void replay(const char* kind, Cleaner clean) {
  const std::filesystem::path folder = std::filesystem::path(VT_FUZZ_CORPUS) / kind;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == ".gitkeep") continue;
    EXPECT_TRUE(fuzz::cleans_stably(clean, read_file(entry.path()))) << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no kept inputs in " << folder;
}

TEST(CleanerCorpus, KeptInputsCleanStably) {
  replay("png", strip_png_metadata);
  replay("jpeg", strip_jpeg_metadata);
  replay("webp", strip_webp_metadata);
}

}  // namespace
}  // namespace vt::upload
