#include "desktop/core/app/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <exception>
#include <string>

namespace vt::core {

struct Runtime::Impl {
  explicit Impl(Sizes sizes) : async(sizes.async_threads), blocking(sizes.blocking_threads) {}
  asio::thread_pool async;
  asio::thread_pool blocking;
};

Runtime::Runtime() : Runtime(Sizes{}) {}

Runtime::Runtime(Sizes sizes) : impl_(std::make_unique<Impl>(sizes)) {}

Runtime::~Runtime() {
  // Async tasks may still queue blocking work, so they finish first.
  impl_->async.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->async, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A detached task has nobody to report to; it must not take the pool down with it.
    }
  });
}

void Runtime::post_blocking(std::function<void()> task) { asio::post(impl_->blocking, std::move(task)); }

Failure Runtime::abnormal_end(std::exception_ptr error) {
  std::string what = "unknown failure";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return fail("task ended abnormally: " + what, FailureKind::Other);
}

}  // namespace vt::core
