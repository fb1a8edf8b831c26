// The state of an interactive session: the workspace with the current layer and the words of
// the command line being run, and the three owners that make up the application.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "core/data_dir.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {
struct FirstRefresh;
}  // namespace Zorbel

class LineEditor;
class ReplDisplayController;

/// The workspace of an interactive session.
class ReplSession : public Zorbel::Workspace {
 public:
  /// Builds an empty session over the directory with the layermask {"base"}; loads nothing.
  explicit ReplSession(Zorbel::fs::path workingDir);
  ~ReplSession() override;

  std::string currentLayer;          ///< the layer new links go into
  bool autoselect = true;            ///< a session option nothing reads
  std::stringstream argumentStream;  ///< the words of the command line being run
  /// Set by a quit whose save failed, so that the loop keeps the session (and its changes).
  bool quitRefused = false;
  /// The lock on the data directory, held for the whole session; every save first checks that
  /// the data directory and its lock are still the ones it was taken on. A session that took
  /// none (a test's) saves unchecked.
  Zorbel::DataDirLock dataDirLock;
  /// The width of a progress line still under the cursor (0 when none): what is written next
  /// on that line blanks it first.
  std::size_t progressWidth = 0;
  /// What opening the stores left to the session's first refresh, until that refresh is done.
  std::unique_ptr<Zorbel::FirstRefresh> firstRefresh;
};

/// The line editor, the session and the display controller, held for the whole session.
struct AppState {
  std::shared_ptr<LineEditor> lineEditor;
  std::shared_ptr<ReplSession> session;
  std::shared_ptr<ReplDisplayController> display;

  /// Renders the view and shows it above the line being edited (used by the key handlers).
  void refreshView();
};

/// Reads one word: up to the next blank (consumed) or the end. False when nothing was left;
/// the word is then emptied if the text ended with a blank, else left unchanged.
bool readWord(std::istream& in, std::string& word);

/// Every remaining word of the argument stream that names a jotlet of the node cache.
Zorbel::NameSet readKnownJotlets(ReplSession& session);
