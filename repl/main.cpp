#include "repl/cli.hpp"
#include "repl/process.hpp"

/// The program's entry: everything it does is chosen by the command line. The process ends
/// without freeing the session's state, which would only cost time at this point.
int main(int argc, char** argv) {
  prepareHeap();
  exitWithoutFreeing(runCommandLine(argc, argv));
}
