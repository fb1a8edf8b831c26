// What of a program's output would act on a terminal, for tests that feed it hostile names.
#pragma once

#include <string>
#include <string_view>

/// The bytes of the output that would drive a terminal, each shown escaped ("" when none):
/// every C0 control but the line feed, the carriage return and the tab, DEL, the C1 controls
/// (in UTF-8 or as a stray byte 0x80..0x9F), and ESC, unless it starts one of the program's own
/// colour sequences (ESC "[0m", or ESC "[38;2;" and three components separated by ";", then
/// "m").
std::string actingControls(std::string_view output);
