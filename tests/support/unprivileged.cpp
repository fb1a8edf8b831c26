#include "support/unprivileged.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace {

// Exit codes of the child beyond the body's own outcome.
constexpr int BODY_FAILED = 1;
constexpr int CANNOT_DROP = 125;

}  // namespace

bool dropToUnprivileged() {
  if (::geteuid() != 0) return true;
  const auto id = static_cast<uid_t>(UNPRIVILEGED_ID);
  return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(id)) == 0 &&
         ::setuid(id) == 0 && ::geteuid() == id;
}

int runUnprivileged(const std::function<void()>& body) {
  // Output buffered now would otherwise be written twice, once by each process.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int code = CANNOT_DROP;
    if (dropToUnprivileged()) {
      body();
      code = ::testing::Test::HasFailure() ? BODY_FAILED : 0;
    } else {
      std::cerr << "could not drop to user " << UNPRIVILEGED_ID << '\n';
    }
    std::cout.flush();
    std::fflush(nullptr);
    // No destructor or exit handler of the parent's state may run here: the temporary
    // folders belong to the parent.
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void openToEveryone(const std::filesystem::path& folder) {
  using std::filesystem::perms;
  std::filesystem::permissions(
      folder, perms::others_read | perms::others_exec | perms::group_read | perms::group_exec,
      std::filesystem::perm_options::add);
}
