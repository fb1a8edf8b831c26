// Runs a test's body with the rights of an ordinary user, also when the tests run as root (as
// they do in CI): modes that deny everyone access then deny it to the body too.
#pragma once

#include <filesystem>
#include <functional>

/// The user and group id the child takes when it starts as root (nobody).
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

/// Runs the body in a forked child that, when it starts as root, first drops to
/// UNPRIVILEGED_ID. Its expectations are reported from the child; answers 0 when the body
/// passed, non-zero when it failed, could not drop its rights or did not end normally.
int runUnprivileged(const std::function<void()>& body);

/// Drops to UNPRIVILEGED_ID when running as root (nothing to drop otherwise); false when that
/// failed. Safe in a child between fork and exec.
bool dropToUnprivileged();

/// Lets every user enter and read the folder, so that an unprivileged child can reach what a
/// test prepared in it as root.
void openToEveryone(const std::filesystem::path& folder);
