/*
 * Passes work on to one of two separate pools, so that calls filling every thread of theirs cannot
 * delay a notice.
 */
#include "worker/service/service_tasks.h"

#include <utility>

namespace nuvaro::worker {

ServiceTasks::ServiceTasks(std::size_t callThreads) : calls_(callThreads), notices_(1) {}

void ServiceTasks::call(std::move_only_function<void()> work) { calls_.post(std::move(work)); }

void ServiceTasks::notice(std::move_only_function<void()> work) { notices_.post(std::move(work)); }

std::size_t ServiceTasks::defaultCallThreads() { return platform::ThreadPool::defaultWorkerCount(); }

}  // namespace nuvaro::worker
