// A refresher for the tests that only want a refresh done: it handles and reports nothing.
#pragma once

#include "core/refresh.hpp"

namespace Zorbel {

/// Leaves the missing names as they are and reports nothing.
struct SilentRefresher : Refresher {
  void handleMissing() override {}
  void reportModified() override {}
  void reportUpdatedPaths() override {}
  void reportUntracked() override {}
};

}  // namespace Zorbel
