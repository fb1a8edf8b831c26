// Progress lines: a text ended by a carriage return, so that the next output overwrites it.
// What is written next on such a line blanks it first, or part of it would stay beside the
// prompt or inside a message.
#pragma once

#include <string_view>

#include "view/session.hpp"

/// Writes the text and a carriage return, flushed so that it shows while the work runs, and
/// remembers it as the line under the cursor.
void showProgress(ReplSession& session, std::string_view text);
/// Blanks the progress line still under the cursor, if any, and forgets it.
void clearProgress(ReplSession& session);
/// Forgets the progress line: what was written since covers it whole.
void progressCovered(ReplSession& session);
