#include "view/display.hpp"

#include <iterator>
#include <sstream>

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

void ViewFocus::add(const std::string& name) {
  if (name == Zorbel::ORIGIN) showOrigin = true;
  if (name == Zorbel::BASE) showBase = true;
  if (name == Zorbel::META) showMeta = true;
  entries.try_emplace(name);
}

void ViewFocus::addAll(const Zorbel::NameSet& names) {
  for (const auto& name : names) add(name);
}

void ViewFocus::remove(const std::string& name) {
  if (name == Zorbel::ORIGIN) showOrigin = false;
  if (name == Zorbel::BASE) showBase = false;
  if (name == Zorbel::META) showMeta = false;
  // Reserved names lose their entry too, so that hiding or deleting can take them out of view.
  entries.erase(name);
}

void ViewFocus::removeAll(const Zorbel::NameSet& names) {
  for (const auto& name : names) remove(name);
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
  entries.clear();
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
