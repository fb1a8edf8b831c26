#include "core/faults.hpp"

#ifdef ZORBEL_FAULTS

#include <atomic>
#include <cerrno>
#include <system_error>

namespace Zorbel {

namespace {

// Plain atomics without constructors: the allocator asks before any static object is built,
// and a few lookups of the refresh run on threads of their own.
std::atomic<int> armedKind{-1};
std::atomic<std::size_t> remaining{0};
std::atomic<bool> fired{false};

// Counts one event of the kind; true for the one that must fail, after which nothing is armed.
bool countDown(FaultKind kind) noexcept {
  if (armedKind.load(std::memory_order_relaxed) != static_cast<int>(kind)) return false;
  if (remaining.fetch_sub(1) != 1) return false;
  armedKind = -1;
  fired = true;
  return true;
}

}  // namespace

void faultPoint() {
  // An input/output error: what a failing disk or file system answers.
  if (countDown(FaultKind::POINT)) {
    throw std::system_error(EIO, std::generic_category(), "injected fault");
  }
}

void armFault(FaultKind kind, std::size_t n) {
  disarmFault();
  fired = false;
  remaining = n;
  armedKind = static_cast<int>(kind);
}

void disarmFault() { armedKind = -1; }

bool faultFired() { return fired; }

bool allocationFails() noexcept { return countDown(FaultKind::ALLOCATION); }

}  // namespace Zorbel

#endif
