// The FUSE operations of the sync folder's front (fuse_operations.cpp), for its mount
// (fuse_front.cpp). Only these two files include the FUSE headers.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include <filesystem>

#include "platform/cloud_files/cloud_files.h"

namespace vt::platform::fuse_front {

// What every operation needs: the layer, the folder as the user sees it and its backing folder.
struct Front {
  LocalCloudFiles* layer = nullptr;
  std::filesystem::path root;
  std::filesystem::path backing;
};

fuse_operations operations();

}  // namespace vt::platform::fuse_front
