#include "core/layer_store.hpp"

#include <algorithm>
#include <utility>

namespace Zorbel {

namespace {

using Keyed = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// Sorts pairs given in the order of their second halves by their first halves, equal ones in
// the order given: what std::sort makes of them, by an LSD radix sort (11 bits a pass, a pass
// skipped when all share its digit) instead of a comparison sort. A layer of a real map has
// hundreds of thousands of members.
void sortByHash(Keyed& keyed) {
  constexpr std::size_t SMALL = 2048;
  if (keyed.size() < SMALL) {
    std::sort(keyed.begin(), keyed.end());
    return;
  }
  constexpr unsigned BITS = 11;
  constexpr std::size_t RADIX = std::size_t{1} << BITS;
  Keyed other(keyed.size());
  std::vector<std::size_t> start(RADIX);
  for (unsigned shift = 0; shift < 64; shift += BITS) {
    std::fill(start.begin(), start.end(), 0);
    for (const auto& item : keyed) ++start[(item.first >> shift) & (RADIX - 1)];
    // A digit that all share leaves the order as it is.
    if (std::find(start.begin(), start.end(), keyed.size()) != start.end()) continue;
    std::size_t sum = 0;
    for (auto& slot : start) sum += std::exchange(slot, sum);
    for (const auto& item : keyed) other[start[(item.first >> shift) & (RADIX - 1)]++] = item;
    keyed.swap(other);
  }
}

}  // namespace

bool indexStoredMembers(Keyed& keyed, StoredLayer& stored) {
  stored.members.clear();
  stored.lines.clear();
  sortByHash(keyed);
  auto sameHash = [](const auto& a, const auto& b) { return a.first == b.first; };
  if (std::adjacent_find(keyed.begin(), keyed.end(), sameHash) != keyed.end()) return false;
  // The tags of sorted hashes are sorted too.
  stored.members.reserve(keyed.size());
  stored.lines.reserve(keyed.size());
  for (const auto& [hash, line] : keyed) {
    stored.members.push_back(tagOf(hash));
    stored.lines.push_back(line);
  }
  return true;
}

void NameBatch::clear(std::size_t count) {
  names_.clear();
  hashes_.clear();
  names_.reserve(count);
  hashes_.reserve(count);
  sorted_ = false;
}

void NameBatch::add(std::string_view name) {
  names_.push_back(name);
  hashes_.push_back(nameHash(name));
}

void NameBatch::finish() {
  index_.reset(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    index_.insertWithinRoom(hashes_[i], static_cast<std::uint32_t>(i));
  }
  sorted_ = false;
}

const std::vector<std::uint64_t>& NameBatch::byTag() {
  if (!sorted_) {
    byTag_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      byTag_[i] = std::uint64_t{tagOf(hashes_[i])} << 32 | i;
    }
    std::sort(byTag_.begin(), byTag_.end());
    sorted_ = true;
  }
  return byTag_;
}

Layer::Layer(StoredLayer stored) : stored_(std::move(stored)), fileForm_(true), parsed_(false) {}

Layer Layer::fromLinks(Adjacency links) {
  Layer layer;
  layer.links_ = std::move(links);
  return layer;
}

std::string_view Layer::lineAt(std::size_t at, std::string_view name) const {
  const std::string_view rest = std::string_view(stored_.bytes).substr(stored_.lines[at]);
  const std::string_view line = rest.substr(0, rest.find('\n'));
  // Half a hash may be shared by several members: the name settles it.
  return sameName(line.substr(0, line.find(',')), name) ? line : std::string_view();
}

std::string_view Layer::lineOf(std::string_view name) const {
  const std::vector<std::uint32_t>& members = stored_.members;
  const auto [first, last] =
      std::equal_range(members.begin(), members.end(), tagOf(nameHash(name)));
  for (auto it = first; it != last; ++it) {
    const std::string_view line = lineAt(static_cast<std::size_t>(it - members.begin()), name);
    if (!line.empty()) return line;
  }
  return {};
}

Neighbours Layer::find(std::string_view name, bool& member) const {
  if (parsed_) {
    auto found = links_.find(std::string(name));
    member = found != links_.end();
    return member ? Neighbours(&found->second) : Neighbours();
  }
  const std::string_view line = lineOf(name);
  member = !line.empty();
  return Neighbours(line);
}

bool Layer::hasMember(std::string_view name) const {
  bool member = false;
  find(name, member);
  return member;
}

Neighbours Layer::neighboursOf(std::string_view name) const {
  bool member = false;
  return find(name, member);
}

Adjacency Layer::toAdjacency() const {
  if (parsed_) return links_;
  Adjacency links;
  links.reserve(size());
  forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
    NameSet& set = links[std::string(member)];
    linked.forEach([&](std::string_view name) { set.emplace(name); });
  });
  return links;
}

bool operator==(const Layer& a, const Adjacency& b) {
  if (a.size() != b.size()) return false;
  bool same = true;
  a.forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
    if (!same) return;
    auto found = b.find(std::string(member));
    if (found == b.end() || found->second.size() != linked.size()) {
      same = false;
      return;
    }
    linked.forEach(
        [&](std::string_view name) { same = same && found->second.count(std::string(name)) > 0; });
  });
  return same;
}

bool operator==(const Layer& a, const Layer& b) {
  if (a.parsed_) return b == a.links_;
  return a == b.toAdjacency();
}

Adjacency& Layer::startEditing() {
  if (!parsed_) {
    // Built aside, so that a parse that fails leaves the layer as it was.
    Adjacency links;
    links.reserve(stored_.lines.size());
    forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
      NameSet& set = links[std::string(member)];
      linked.forEach([&](std::string_view name) { set.emplace(name); });
    });
    links_.swap(links);
    parsed_ = true;
    // Parsed, the index answers nothing the links do not.
    std::vector<std::uint32_t>().swap(stored_.members);
    std::vector<std::uint32_t>().swap(stored_.lines);
  }
  fileForm_ = false;
  return links_;
}

}  // namespace Zorbel
