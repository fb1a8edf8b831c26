#include "commands/links.hpp"

// The build passes the install location of the documents; a build without it still points at
// the usual place.
#ifndef ZORBEL_DOC_DIR
#define ZORBEL_DOC_DIR "/usr/local/share/doc/zorbel"
#endif

const std::string COMMANDS_ADDRESS = "file://" ZORBEL_DOC_DIR "/commands.md";
const std::string SITE_ADDRESS = "file://" ZORBEL_DOC_DIR "/README.md";
const std::string GETTING_STARTED_ADDRESS = SITE_ADDRESS + "#getting-started";
const std::string BUG_REPORT_ADDRESS = SITE_ADDRESS + "#reporting-bugs";
const std::string SUPPORT_ADDRESS = SITE_ADDRESS + "#contributing";
