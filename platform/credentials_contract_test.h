// The behaviour every credential store shares, run against the fake and the real keyring.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/credentials.h"

namespace vt::platform {

struct CredentialBackend {
  std::string name;
  std::function<std::unique_ptr<Credentials>()> make;
};

inline void PrintTo(const CredentialBackend& backend, std::ostream* out) { *out << backend.name; }

class CredentialsContract : public testing::TestWithParam<CredentialBackend> {
 protected:
  void SetUp() override { store = GetParam().make(); }
  std::unique_ptr<Credentials> store;
};

}  // namespace vt::platform
