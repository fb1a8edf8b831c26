#include "commands/info_commands.hpp"

void About::display() {}
