// Captures what code writes to std::cout and std::cerr and feeds std::cin, for the scope of
// one object (an rdbuf swap).
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class Capture {
 public:
  /// Starts capturing; input is what std::cin will read.
  explicit Capture(const std::string& input = "");
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  /// Everything written to std::cout so far.
  std::string out() const { return out_.str(); }
  /// Everything written to std::cerr so far.
  std::string err() const { return err_.str(); }

 private:
  std::stringstream out_;
  std::stringstream err_;
  std::stringstream in_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
  std::streambuf* oldIn_;
};
