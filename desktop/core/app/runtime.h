// The async runtime of the desktop client: a pool of threads for the asynchronous page
// commands (each command body runs as one task there, so the main thread never waits on it)
// and a separate blocking pool for work that joins threads or waits on the platform (engine
// stop and start, sync-root unregistration, account switches). A command body hands such
// work to the blocking pool with run_blocking() and waits for it before its next step, so a
// long join never holds up the threads of other commands' requests beyond its own.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace vt::core {

namespace runtime_detail {

template <class T>
struct Flat {
  using type = Result<T>;
};
template <class T>
struct Flat<Result<T>> {
  using type = Result<T>;
};
template <>
struct Flat<void> {
  using type = Status;
};

// What a task of `F` gives its waiter: its own Result unchanged, Status for void, and
// Result<T> around any other value.
template <class F>
using Outcome = typename Flat<std::invoke_result_t<F>>::type;

}  // namespace runtime_detail

class Runtime {
 public:
  struct Sizes {
    std::size_t async_threads = 4;
    std::size_t blocking_threads = 4;
  };

  Runtime();
  explicit Runtime(Sizes sizes);
  // Finishes the tasks already queued, then joins both pools.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task on the async pool (detached: nobody waits for it).
  void spawn(std::function<void()> task);

  // Runs `work` as one task of the blocking pool and waits for it. A task that ends by an
  // exception gives a failure carrying the runtime's description of it, never a crash.
  template <class F>
  runtime_detail::Outcome<F> run_blocking(F work);

  // Queues `body` on the async pool and gives its outcome to the caller's future; an
  // exception becomes a failure as in run_blocking. The dispatcher and tests use it.
  template <class F>
  std::future<runtime_detail::Outcome<F>> submit(F body);

 private:
  void post_blocking(std::function<void()> task);
  static Failure abnormal_end(std::exception_ptr error);

  template <class F>
  static std::function<void()> settle(std::shared_ptr<std::promise<runtime_detail::Outcome<F>>> done, F work);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class F>
std::function<void()> Runtime::settle(std::shared_ptr<std::promise<runtime_detail::Outcome<F>>> done, F work) {
  return [done = std::move(done), work = std::move(work)]() mutable {
    using Out = runtime_detail::Outcome<F>;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        work();
        done->set_value(Out{});
      } else {
        done->set_value(Out(work()));
      }
    } catch (...) {
      done->set_value(Out(abnormal_end(std::current_exception())));
    }
  };
}

template <class F>
runtime_detail::Outcome<F> Runtime::run_blocking(F work) {
  auto done = std::make_shared<std::promise<runtime_detail::Outcome<F>>>();
  auto outcome = done->get_future();
  post_blocking(settle(done, std::move(work)));
  return outcome.get();
}

template <class F>
std::future<runtime_detail::Outcome<F>> Runtime::submit(F body) {
  auto done = std::make_shared<std::promise<runtime_detail::Outcome<F>>>();
  auto outcome = done->get_future();
  spawn(settle(done, std::move(body)));
  return outcome;
}

}  // namespace vt::core
