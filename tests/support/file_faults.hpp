// Fails chosen file calls of the core's file layer for as long as a test needs: the n-th call
// of a run, every call from the n-th on, or every call of one kind on one path.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/files.hpp"

/// Installs a file-call hook for the scope; every call runs again once it ends.
class FileCallFaults {
 public:
  explicit FileCallFaults(Zorbel::FileCallHook hook) { Zorbel::setFileCallHook(std::move(hook)); }
  ~FileCallFaults() { Zorbel::setFileCallHook({}); }
  FileCallFaults(const FileCallFaults&) = delete;
  FileCallFaults& operator=(const FileCallFaults&) = delete;
};

/// Counts the file calls and fails the n-th (from 1) with error, or every call from it on
/// when persistent. Copies share the count, which is safe across threads.
class NthFileCall {
 public:
  NthFileCall(long n, bool persistent, int error = EIO)
      : n_(n), persistent_(persistent), error_(error), calls_(std::make_shared<Count>()) {}

  int operator()(Zorbel::FileCall, std::string_view, std::string_view) const {
    const long call = ++calls_->value;
    return call == n_ || (persistent_ && call > n_) ? error_ : 0;
  }
  /// The calls counted so far.
  long calls() const { return calls_->value; }

 private:
  struct Count {
    std::atomic<long> value{0};
  };
  long n_;
  bool persistent_;
  int error_;
  std::shared_ptr<Count> calls_;
};

/// Makes the exchange of two names unavailable, as on a file system without it.
inline int noExchange(Zorbel::FileCall call, std::string_view, std::string_view) {
  return call == Zorbel::FileCall::EXCHANGE ? EINVAL : 0;
}

/// True when either path of a call ends with the name (as "/.zorbel/connectome" does).
inline bool callNames(std::string_view path, std::string_view other, std::string_view name) {
  return path.ends_with(name) || other.ends_with(name);
}
