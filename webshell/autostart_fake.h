// The autostart service for tests of its callers: a switch with injected failures.
#pragma once

#include <optional>

#include "webshell/autostart.h"

namespace vt::webshell {

struct FakeAutostart final : Autostart {
  bool enabled = false;
  std::optional<Failure> fail_enable, fail_disable, fail_query;
  int calls = 0;

  Status enable() override {
    ++calls;
    if (fail_enable) return *fail_enable;
    enabled = true;
    return ok();
  }
  Status disable() override {
    ++calls;
    if (fail_disable) return *fail_disable;
    enabled = false;
    return ok();
  }
  Result<bool> is_enabled() override {
    ++calls;
    if (fail_query) return *fail_query;
    return enabled;
  }
};

}  // namespace vt::webshell
