// The three command tables, their registration and the dispatch of a command line.
#pragma once

#include <istream>
#include <memory>
#include <vector>

#include "commands/command.hpp"

using CommandTable = std::vector<std::unique_ptr<Command>>;

/// The commands a line can begin with, in their fixed order.
extern CommandTable commandTable;
/// The sub-commands of "select".
extern CommandTable selectTable;
/// The sub-commands of "layer".
extern CommandTable layerTable;

/// Hands the kinds their references and creates every command once.
void registerCommands(AppState& state);
/// Runs the command that the line's first word names; ignores a word that names none.
void dispatchCommand(std::istream& line);
