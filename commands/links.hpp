// The addresses the program points its users to: documents installed with it.
#pragma once

/// The reference of the command language (the help command's page).
extern const char COMMANDS_ADDRESS[];
/// The project's front page: the README installed beside the reference.
extern const char SITE_ADDRESS[];
/// The first steps in one's own directory.
extern const char GETTING_STARTED_ADDRESS[];
/// How to report a bug.
extern const char BUG_REPORT_ADDRESS[];
/// How to help the project.
extern const char SUPPORT_ADDRESS[];
