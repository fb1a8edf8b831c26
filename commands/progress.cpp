#include "commands/progress.hpp"

#include <iostream>
#include <string>

void showProgress(ReplSession& session, std::string_view text) {
  std::cout << text << '\r' << std::flush;
  session.progressWidth = text.size();
}

void clearProgress(ReplSession& session) {
  if (session.progressWidth == 0) return;
  // Blanks rather than an erase sequence, so that a pipe reads as the terminal shows it.
  std::cout << '\r' << std::string(session.progressWidth, ' ') << '\r' << std::flush;
  session.progressWidth = 0;
}

void progressCovered(ReplSession& session) { session.progressWidth = 0; }
