/*
 * Runs a function to its end on a new thread with a stack of the requested size, blocking the
 * caller meanwhile, and returns a failure carrying the system's error code if that thread cannot
 * be started.
 */
#include "webshell/big_stack.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace vt::webshell {
namespace {

void* run_work(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

std::string stack_failure(size_t stack_bytes, int error) {
  // The start-up prints this text as it stands before it exits.
  return "unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) +
         "MiB stack: " + std::strerror(error);
}

}  // namespace

Status run_with_stack(const std::function<void()>& work, size_t stack_bytes) {
  pthread_attr_t attr;
  if (int error = pthread_attr_init(&attr); error != 0) {
    return fail(stack_failure(stack_bytes, error), FailureKind::Unavailable, error);
  }
  pthread_t thread;
  int error = pthread_attr_setstacksize(&attr, stack_bytes);
  // A bare pointer to work is enough, because the join below keeps the caller, and so work, in
  // place until the thread ends.
  if (error == 0) error = pthread_create(&thread, &attr, &run_work, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (error != 0) return fail(stack_failure(stack_bytes, error), FailureKind::Unavailable, error);
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace vt::webshell
