#include "repl/repl.hpp"

/// The program's entry: everything it does is chosen by the command line.
int main(int argc, char** argv) { return runCommandLine(argc, argv); }
