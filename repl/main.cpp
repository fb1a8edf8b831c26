#include "repl/repl.hpp"

int main(int argc, char** argv) { return runCommandLine(argc, argv); }
