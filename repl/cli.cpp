#include <iostream>

#include "repl/repl.hpp"

int runCommandLine(int, char**) {
  std::cout << "The interactive session is not available yet.\n";
  return 8;
}
