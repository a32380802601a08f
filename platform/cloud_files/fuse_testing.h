// For tests that mount the FUSE front: whether they may here. On a machine that asks for FUSE
// (VT_REQUIRE_FUSE=1, as CI does where /dev/fuse exists) a missing one fails the calling test
// instead of letting it pass without ever mounting.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/cloud_files/fuse_front.h"

namespace vt::platform::testing {

inline bool fuse_usable_for_tests() {
  const FuseSupport support = fuse_support();
  if (support.usable) return true;
  const char* required = std::getenv("VT_REQUIRE_FUSE");
  if (required && std::string(required) == "1") ADD_FAILURE() << "FUSE is required here but not usable: " << support.why_not;
  return false;
}

}  // namespace vt::platform::testing
