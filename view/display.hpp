// The view side of the session: which jotlets are shown, the rotation centre, the display
// options and the frame text. The renderer fills the frames (renderer.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/zorbel.hpp"
#include "view/color.hpp"

class ReplSession;

/// The layout record of one shown jotlet, rewritten by every render.
struct FocusEntry {
  bool visited = false;      ///< the layout has expanded this jotlet
  bool aboveCentre = false;  ///< sorts before the rotation centre
  std::string branchLayer;   ///< layer of the vertical branch line passing this row; "" for none
  std::int16_t depth = -1;   ///< breadth-first distance from the centre; 5 when unreached
  std::string linkLayer;     ///< layer of the link that first reached it; "" for none
};

/// The set of jotlets the view shows, in byte-wise name order, with a colour per visible layer.
class ViewFocus {
 public:
  bool showOrigin = false;
  bool showMeta = false;
  bool showBase = false;
  std::map<std::string, FocusEntry> entries;  ///< std::string compares bytes as unsigned
  std::unordered_map<std::string, Color::ForegroundColor> layerColours;

  ViewFocus() = default;
  /// A copy shows the same names; a journal stays with the view it was opened on.
  ViewFocus(const ViewFocus& other);
  ViewFocus& operator=(const ViewFocus& other);
  ViewFocus(ViewFocus&&) = default;
  ViewFocus& operator=(ViewFocus&&) = default;
  ~ViewFocus();

  /// Shows a name (setting its flag when reserved); an existing entry is kept.
  void add(const std::string& name);
  /// add for each name.
  void addAll(const Zorbel::NameSet& names);
  /// add for each name, given in byte-wise order: each new entry goes beside the one before
  /// without a search, and lies in memory beside it, which later walks of the view find quick.
  void addSorted(const std::vector<std::string_view>& names);
  /// Stops showing a name: clears a reserved name's flag and erases its entry.
  void remove(const std::string& name);
  /// remove for each name.
  void removeAll(const Zorbel::NameSet& names);
  /// Stops showing the entries marked, marked[k] saying it of the k-th entry in name order
  /// (entries past the end of marked stay): remove for each, in one walk of the entries, so
  /// that taking most of a large view out costs little more than what stays.
  void removeEntries(const std::vector<char>& marked);
  /// True when the name is shown, through its entry or its reserved-name flag.
  bool contains(const std::string& name) const;
  /// Every entry's name plus the reserved names whose flags are set.
  Zorbel::NameSet shownJotlets() const;
  /// Clears the flags and every entry; the layer colours stay.
  void clear();

  /// Starts keeping what every change of the shown names replaces, for a command that may be
  /// taken back; its cost grows with the changes, not with what is shown.
  void openJournal();
  /// Forgets what the journal kept: the changes stay.
  void closeJournal() noexcept;
  /// Puts the shown names and their flags back as they were when the journal was opened, and
  /// closes it. Allocates nothing and cannot fail.
  void rollBackJournal() noexcept;

 private:
  using Entries = std::map<std::string, FocusEntry>;
  /// One change of the shown names, in the order made.
  struct Change {
    const std::string* added = nullptr;  ///< the name of an entry that was added
    Entries::node_type erased;           ///< an entry that was taken out
    bool cleared = false;                ///< every entry went, into the journal's cleared
  };
  struct Journal {
    bool showOrigin = false;
    bool showMeta = false;
    bool showBase = false;
    std::vector<Change> changes;
    std::vector<Entries> cleared;
  };
  /// Sets the flag of a reserved name (origin, base, meta) to shown; other names set nothing.
  void setShown(std::string_view name, bool shown);
  /// Room for one more change, so that recording it cannot fail once it is made.
  void roomForChange();
  std::unique_ptr<Journal> journal_;
};

/// The root of the tree view and the direction of the next navigation step.
class Rotation {
 public:
  bool autorotate = true;      ///< a display option nothing reads
  bool forward = true;         ///< direction of the next step
  std::string rotationCentre;  ///< the jotlet at the root of the tree

  /// Moves the centre to the next (or previous) entry in name order.
  void stepVertical(const ViewFocus& view);
  /// Moves the centre to an entry of depth 1, as the last render laid them out.
  void stepHorizontal(const ViewFocus& view);
};

/// The renderer's working arrays, kept from one frame to the next so that a frame of many
/// rows allocates almost nothing (defined with the renderer).
struct RenderBuffers;

/// The view: the frame being composed and the last one, the prompt, the shown jotlets, the
/// rotation, the display options and the redraw request.
class ReplDisplayController {
 public:
  /// Builds the controller and puts the session on "base", showing "origin".
  explicit ReplDisplayController(const std::shared_ptr<ReplSession>& session);
  ~ReplDisplayController();

  std::stringstream frameStream;
  std::string lastViewText;
  std::string prompt;
  ViewFocus view;
  Rotation rotation;
  bool colored = false;
  bool monochromeStyle = true;
  bool clearBeforeRedraw = true;
  bool redrawRequested = true;

  /// Repairs the view state, then composes a frame into lastViewText.
  void renderView(ViewFocus& view, const std::shared_ptr<ReplSession>& session);
  /// Breadth-first layout from the frontier over the frame's rows: each row's depth, visited
  /// and link layer, which renderView writes into the entries with the rows.
  void layoutTree(ViewFocus& view, const std::shared_ptr<ReplSession>& session,
                  std::vector<std::string>& frontier, std::vector<std::string>& next, int level);
  /// Writes a name, in brackets when its record is abstract.
  void writeJotletLabel(const std::string& name, const Zorbel::NodeCache& nodeCache);

 private:
  std::unique_ptr<RenderBuffers> buffers;
};
