// Runs a piece of work on a thread of its own with a large stack and waits for it: the shell
// configuration is built this way, since its builders recurse deeper than a default stack allows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "base/result.h"

namespace vt::webshell {

inline constexpr size_t kBigStackBytes = 8u * 1024u * 1024u;

// Runs `work` on a new thread with `stack_bytes` of stack and joins it. Fails only when the
// thread cannot be started.
Status run_with_stack(const std::function<void()>& work, size_t stack_bytes = kBigStackBytes);

template <class T>
Result<T> run_on_big_stack(const std::function<Result<T>()>& build,
                           size_t stack_bytes = kBigStackBytes) {
  std::optional<Result<T>> result;
  Status started = run_with_stack([&] { result.emplace(build()); }, stack_bytes);
  if (!started) return started.error();
  return std::move(*result);
}

}  // namespace vt::webshell
