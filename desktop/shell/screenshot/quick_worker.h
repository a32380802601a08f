// The quick uploads' workers run as tasks of the application's runtime, which finishes them
// before the application goes; a detached thread could outlive it. Each is its own task, so
// several screenshots upload at once.
#pragma once

#include <functional>

#include "desktop/core/app/app.h"

namespace vt::shell {

// Queues `work` (which blocks: capture, network, clipboard) on the runtime's blocking pool.
inline void start_quick_worker(core::App& app, std::function<void()> work) {
  app.runtime.spawn([&app, work = std::move(work)]() mutable { (void)app.runtime.run_blocking(std::move(work)); });
}

}  // namespace vt::shell
