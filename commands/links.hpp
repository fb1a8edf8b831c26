// The addresses the program points its users to: documents installed with it.
#pragma once

#include <string>

/// The reference of the command language (the help command's page).
extern const std::string COMMANDS_ADDRESS;
/// The project's front page: the README installed beside the reference.
extern const std::string SITE_ADDRESS;
/// The first steps in one's own directory.
extern const std::string GETTING_STARTED_ADDRESS;
/// How to report a bug.
extern const std::string BUG_REPORT_ADDRESS;
/// How to help the project.
extern const std::string SUPPORT_ADDRESS;
