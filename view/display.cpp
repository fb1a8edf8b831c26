#include "view/display.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "core/hash_index.hpp"
#include "view/renderer_buffers.hpp"
#include "view/session.hpp"

namespace {

/// The prompt: "<zorbel> " in grey, then back to the terminal's colour.
std::string promptText() {
  std::ostringstream text;
  COLOR_GREY.print(text) << "<zorbel> " << Color::RESET;
  return text.str();
}

}  // namespace

ViewFocus::ViewFocus(const ViewFocus& other)
    : showOrigin(other.showOrigin),
      showMeta(other.showMeta),
      showBase(other.showBase),
      entries(other.entries),
      layerColours(other.layerColours) {}

ViewFocus& ViewFocus::operator=(const ViewFocus& other) {
  if (this != &other) {
    showOrigin = other.showOrigin;
    showMeta = other.showMeta;
    showBase = other.showBase;
    entries = other.entries;
    layerColours = other.layerColours;
  }
  return *this;
}

ViewFocus::~ViewFocus() = default;

void ViewFocus::add(const std::string& name) {
  if (journal_) roomForChange();
  setShown(name, true);
  auto [entry, added] = entries.try_emplace(name);
  if (journal_ && added) journal_->changes.push_back({&entry->first, {}, false});
}

void ViewFocus::addAll(const Zorbel::NameSet& names) {
  for (const auto& name : names) add(name);
}

void ViewFocus::addSorted(const std::vector<std::string_view>& names) {
  auto place = entries.begin();
  for (const std::string_view name : names) {
    if (journal_) roomForChange();
    setShown(name, true);
    // The names come in order, so each one's place is at or after the last one's.
    if (place != entries.end() && place->first < name)
      place = entries.lower_bound(std::string(name));
    if (place != entries.end() && place->first == name) continue;
    const auto added = entries.emplace_hint(place, std::string(name), FocusEntry{});
    if (journal_) journal_->changes.push_back({&added->first, {}, false});
    place = std::next(added);
  }
}

void ViewFocus::remove(const std::string& name) {
  setShown(name, false);
  // Reserved names lose their entry too, so that hiding or deleting can take them out of view.
  if (!journal_) {
    entries.erase(name);
    return;
  }
  roomForChange();
  // Kept whole, so that putting it back allocates nothing.
  Entries::node_type erased = entries.extract(name);
  if (erased) journal_->changes.push_back({nullptr, std::move(erased), false});
}

void ViewFocus::removeAll(const Zorbel::NameSet& names) {
  for (const auto& name : names) remove(name);
}

void ViewFocus::removeEntries(const std::vector<char>& marked) {
  const std::size_t leaving =
      static_cast<std::size_t>(std::count(marked.begin(), marked.end(), char{1}));
  if (journal_ && leaving * 2 > entries.size()) {
    // Most of the view goes: the entries that stay are copied, and the whole map goes into the
    // journal at once, instead of one record for each entry that goes.
    Entries kept;
    std::size_t k = 0;
    for (const auto& [name, entry] : entries) {
      if (k >= marked.size() || !marked[k]) {
        kept.emplace_hint(kept.end(), name, entry);
      } else {
        setShown(name, false);
      }
      ++k;
    }
    // Room for every record first, so that nothing fails once the view has changed.
    std::vector<Change>& changes = journal_->changes;
    changes.reserve(changes.size() + kept.size() + 2);
    const bool origin = showOrigin, meta = showMeta, base = showBase;
    clear();
    showOrigin = origin;
    showMeta = meta;
    showBase = base;
    while (!kept.empty()) {
      auto added = entries.insert(entries.end(), kept.extract(kept.begin()));
      changes.push_back({&added->first, {}, false});
    }
    return;
  }
  std::size_t k = 0;
  for (auto entry = entries.begin(); entry != entries.end() && k < marked.size(); ++k) {
    if (!marked[k]) {
      ++entry;
      continue;
    }
    setShown(entry->first, false);
    if (!journal_) {
      entry = entries.erase(entry);
      continue;
    }
    roomForChange();
    auto next = std::next(entry);
    // Kept whole, so that putting it back allocates nothing.
    journal_->changes.push_back({nullptr, entries.extract(entry), false});
    entry = next;
  }
}

bool ViewFocus::contains(const std::string& name) const {
  if (name == Zorbel::ORIGIN && showOrigin) return true;
  if (name == Zorbel::BASE && showBase) return true;
  if (name == Zorbel::META && showMeta) return true;
  return entries.count(name) != 0;
}

Zorbel::NameSet ViewFocus::shownJotlets() const {
  Zorbel::NameSet shown;
  shown.reserve(entries.size() + 3);
  for (const auto& [name, _] : entries) shown.insert(name);
  if (showOrigin) shown.insert(Zorbel::ORIGIN);
  if (showBase) shown.insert(Zorbel::BASE);
  if (showMeta) shown.insert(Zorbel::META);
  return shown;
}

void ViewFocus::clear() {
  showOrigin = showMeta = showBase = false;
  if (!journal_) {
    entries.clear();
    return;
  }
  roomForChange();
  Zorbel::roomForMore(journal_->cleared);
  journal_->cleared.push_back(std::move(entries));
  entries.clear();
  journal_->changes.push_back({nullptr, {}, true});
}

void ViewFocus::setShown(std::string_view name, bool shown) {
  if (name == Zorbel::ORIGIN) showOrigin = shown;
  if (name == Zorbel::BASE) showBase = shown;
  if (name == Zorbel::META) showMeta = shown;
}

void ViewFocus::roomForChange() { Zorbel::roomForMore(journal_->changes, 1, 16); }

void ViewFocus::openJournal() {
  journal_ = std::make_unique<Journal>();
  journal_->showOrigin = showOrigin;
  journal_->showMeta = showMeta;
  journal_->showBase = showBase;
}

void ViewFocus::closeJournal() noexcept { journal_.reset(); }

void ViewFocus::rollBackJournal() noexcept {
  if (!journal_) return;
  Journal& journal = *journal_;
  for (auto change = journal.changes.rbegin(); change != journal.changes.rend(); ++change) {
    if (change->added) {
      // Every later change is undone already, so the added entry is in the map, in its node.
      if (auto found = entries.find(*change->added); found != entries.end()) entries.erase(found);
    } else if (change->erased) {
      entries.insert(std::move(change->erased));
    } else if (change->cleared) {
      entries = std::move(journal.cleared.back());
      journal.cleared.pop_back();
    }
  }
  showOrigin = journal.showOrigin;
  showMeta = journal.showMeta;
  showBase = journal.showBase;
  journal_.reset();
}

void Rotation::stepVertical(const ViewFocus& view) {
  const auto& entries = view.entries;
  if (entries.empty()) return;
  auto centre = entries.find(rotationCentre);
  if (forward) {
    if (centre == entries.end() || std::next(centre) == entries.end()) {
      rotationCentre = entries.begin()->first;
    } else {
      rotationCentre = std::next(centre)->first;
    }
  } else {
    if (centre == entries.end() || centre == entries.begin()) {
      rotationCentre = std::prev(entries.end())->first;
    } else {
      rotationCentre = std::prev(centre)->first;
    }
  }
}

void Rotation::stepHorizontal(const ViewFocus& view) {
  const auto& entries = view.entries;
  if (entries.size() < 2) return;
  if (!forward) {
    // Backwards always lands on the first branch, not the one before the centre.
    for (const auto& [name, entry] : entries) {
      if (entry.depth == 1) {
        rotationCentre = name;
        return;
      }
    }
    return;
  }
  auto centre = entries.find(rotationCentre);
  auto it = centre == entries.end() ? entries.begin() : std::next(centre);
  // Visits every entry at most once, wrapping after the last; reaching the centre again ends
  // the walk without a change.
  for (std::size_t visited = 0; visited < entries.size(); ++visited, ++it) {
    if (it == entries.end()) it = entries.begin();
    if (it->second.depth == 1) {
      rotationCentre = it->first;
      return;
    }
    if (it == centre) return;
  }
}

ReplDisplayController::ReplDisplayController(const std::shared_ptr<ReplSession>& session)
    : prompt(promptText()), buffers(std::make_unique<RenderBuffers>()) {
  session->currentLayer = Zorbel::BASE;
  session->layermask.clear();
  session->layermask.insert(Zorbel::BASE);
  view.clear();
  view.addAll({Zorbel::ORIGIN});
  redrawRequested = true;
}

ReplDisplayController::~ReplDisplayController() = default;
