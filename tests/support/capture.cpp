/*
 * Redirects cout, cerr and cin to string buffers while the object lives, then restores the
 * originals.
 */
#include "support/capture.hpp"

Capture::Capture(const std::string& input)
    : in_(input),
      oldOut_(std::cout.rdbuf(out_.rdbuf())),
      oldErr_(std::cerr.rdbuf(err_.rdbuf())),
      oldIn_(std::cin.rdbuf(in_.rdbuf())) {
  std::cin.clear();
}

Capture::~Capture() {
  std::cout.rdbuf(oldOut_);
  std::cerr.rdbuf(oldErr_);
  std::cin.rdbuf(oldIn_);
  // Clears end-of-file or fail flags that reading the captured input left on cin.
  std::cin.clear();
}
