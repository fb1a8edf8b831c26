#include "commands/links.hpp"

// The build passes the install location of the documents; a build without it still points at
// the usual place.
#ifndef ZORBEL_DOC_DIR
#define ZORBEL_DOC_DIR "/usr/local/share/doc/zorbel"
#endif
#define ZORBEL_README "file://" ZORBEL_DOC_DIR "/README.md"

// Character arrays are set before any code runs, so other constants may be built from them.
const char COMMANDS_ADDRESS[] = "file://" ZORBEL_DOC_DIR "/commands.md";
const char SITE_ADDRESS[] = ZORBEL_README;
const char GETTING_STARTED_ADDRESS[] = ZORBEL_README "#getting-started";
const char BUG_REPORT_ADDRESS[] = ZORBEL_README "#reporting-bugs";
const char SUPPORT_ADDRESS[] = ZORBEL_README "#contributing";
