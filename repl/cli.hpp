// The program's command line: the first word selects what it does.
#pragma once

/// Runs the action the command line selects; its exit code.
int runCommandLine(int argc, char** argv);
