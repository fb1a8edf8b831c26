// Fault injection for the tests. A build with ZORBEL_FAULTS makes the n-th call of faultPoint()
// throw, and tells a test's allocator when the n-th allocation is to fail; in other builds
// faultPoint() is an empty inline function and nothing else exists.
#pragma once

#include <cstddef>

namespace Zorbel {

#ifdef ZORBEL_FAULTS

/// Which counter an armed fault counts down.
enum class FaultKind {
  POINT,       ///< the calls of faultPoint()
  ALLOCATION,  ///< the allocations a test's operator new asks about
};

/// Throws the injected failure when the armed count of calls has run out; counts otherwise.
void faultPoint();
/// Makes the n-th event of the kind from now on fail, once (n counts from 1).
void armFault(FaultKind kind, std::size_t n);
/// Stops counting; a fault that has not fired yet never will.
void disarmFault();
/// True when the armed fault has fired since it was armed.
bool faultFired();
/// Counts one allocation; true when it is the one that must fail.
bool allocationFails() noexcept;

#else

/// Where a failure can be injected in a fault build; nothing at all here.
inline void faultPoint() {}

#endif

}  // namespace Zorbel
