#include "core/special_layers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/anchoring.hpp"
#include "core/files.hpp"

namespace Zorbel {

namespace {

/// One jotlet's links outside "base" and "meta": for each neighbour the number of layers in
/// which it is linked to the jotlet, for each layer that holds the jotlet its number of links.
/// The names are views into the layers, which nothing changes while a tally is made and read.
struct AnchorTally {
  std::unordered_map<std::string_view, std::int32_t> sharedIn;
  std::vector<std::pair<std::string_view, std::int32_t>> perLayer;

  void add(std::string_view layer, const Neighbours& linked) {
    perLayer.emplace_back(layer, static_cast<std::int32_t>(linked.size()));
    linked.forEach([&](std::string_view neighbour) { ++sharedIn[neighbour]; });
  }
};

/// The entry with the highest count, the byte-wise smallest name among equal counts, so that
/// a tie does not depend on the order of a hash map; null when no count is above zero.
template <typename Counts>
const std::string_view* highest(const Counts& counts, std::int32_t& best) {
  const std::string_view* candidate = nullptr;
  best = 0;
  for (const auto& [name, count] : counts) {
    if (count > best || (count == best && candidate && name < *candidate)) {
      candidate = &name;
      best = count;
    }
  }
  return candidate;
}

std::string anchorOf(const AnchorTally& tally) {
  std::int32_t best = 0;
  const std::string_view* neighbour = highest(tally.sharedIn, best);
  if (best > 1) return std::string(*neighbour);
  const std::string_view* layer = highest(tally.perLayer, best);
  return layer ? std::string(*layer) : ORIGIN;
}

bool isSpecialLayer(std::string_view layer) { return layer == BASE || layer == META; }

/// Calls found(layer, i, neighbours) for every name i of the batch that is a member of a layer
/// other than "base" and "meta", with its neighbours there, in one pass over the layers, each
/// asked for the whole batch at once. A layer is only read: a stored one answers from its lines.
template <typename Found>
void findMembers(const Mpg& connectome, NameBatch& batch, Found found) {
  if (batch.size() == 0) return;
  for (const auto& [name, layer] : connectome.layers) {
    if (isSpecialLayer(name)) continue;
    layer.findEach(batch, [&](std::size_t i, const Neighbours& linked) { found(name, i, linked); });
  }
}

}  // namespace

std::string chooseBaseAnchor(const Mpg& connectome, const std::string& jotlet) {
  // The jotlet's links are read where they are, never copied.
  AnchorTally tally;
  NameBatch batch;
  batch.add(jotlet);
  batch.finish();
  findMembers(connectome, batch,
              [&](const std::string& layer, std::size_t, const Neighbours& linked) {
                tally.add(layer, linked);
              });
  return anchorOf(tally);
}

namespace {

/// Adds the tree's entries to the draft: each linked to its folder, or to "origin" at the top.
/// An entry's folder comes before it, so its id is known by its place.
template <typename Entries>
void draftTree(BaseDraft& draft, std::size_t count, Entries entries) {
  LargeVector<std::uint32_t> ids(count);
  LayerBuilder& base = draft.builder;
  // In batches, the names hashed and their places asked for first, so that the waits for
  // memory overlap.
  std::array<std::uint64_t, LOOKUP_BATCH> hashes;
  inBatches(
      count,
      [&](std::size_t i) {
        hashes[i % LOOKUP_BATCH] = nameHash(entries(i).name);
        base.prefetch(hashes[i % LOOKUP_BATCH]);
      },
      [&](std::size_t i) {
        const auto [name, parent, isDirectory] = entries(i);
        if (isDirectory) draft.folders.push_back(name);
        ids[i] = base.intern(name, hashes[i % LOOKUP_BATCH]);
        base.link(ids[i], parent == NO_PARENT ? base.intern(ORIGIN) : ids[parent]);
      });
}

struct DraftEntry {
  std::string_view name;
  std::size_t parent;
  bool isDirectory;
};

/// Hangs the abstract jotlets that the tree did not place under their anchors.
void anchorAbstracts(const Mpg& connectome, BaseDraft& draft) {
  LayerBuilder& base = draft.builder;
  // The anchors depend only on the other layers, so all of them are tallied in one pass over
  // the layers, each layer by its members or by these names, whichever are fewer, and a stored
  // layer from its bytes.
  std::vector<const std::string*> unplaced;
  for (const std::string* name : draft.abstracts) {
    if (!base.has(*name)) unplaced.push_back(name);
  }
  // Taken by name, so that "base" does not depend on the order of the node cache's table.
  std::sort(unplaced.begin(), unplaced.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  NameBatch batch;
  batch.clear(unplaced.size());
  for (const std::string* name : unplaced) batch.add(*name);
  batch.finish();
  std::vector<AnchorTally> tallies(unplaced.size());
  findMembers(connectome, batch,
              [&](const std::string& layer, std::size_t i, const Neighbours& linked) {
                tallies[i].add(layer, linked);
              });
  // The test is made record by record, in name order: an anchor that an earlier record pulled
  // into "base" is no longer anchored itself.
  for (std::size_t i = 0; i < unplaced.size(); ++i) {
    if (base.has(*unplaced[i])) continue;
    draft.anchors.push_back(anchorOf(tallies[i]));
    base.link(base.intern(*unplaced[i]), base.intern(draft.anchors.back()));
  }
}

/// The layers hold the drafted "base" already, byte for byte. Where nothing has changed since
/// "base" was written, that layer stays: the test reads it front to back, at a fraction of the
/// cost of making it anew.
bool holdsDraft(const Mpg& connectome, const BaseDraft& draft) {
  const auto held = connectome.layers.find(BASE);
  // A tree that gained or lost a name is told by the count alone.
  return held != connectome.layers.end() && held->second.fileBytes() &&
         held->second.size() == draft.builder.size() &&
         draft.builder.gives(*held->second.fileBytes());
}

}  // namespace

std::vector<const std::string*> abstractNames(const NodeCache& nodeCache) {
  std::vector<const std::string*> names;
  for (const auto& [name, entry] : nodeCache) {
    if (entry.abstract) names.push_back(&name);
  }
  return names;
}

BaseDraft::BaseDraft(std::size_t expected) : builder(expected) {}

void draftBaseTree(const RecordedWalk& recorded, BaseDraft& draft) {
  const std::string_view text = recorded.text;
  draftTree(draft, recorded.entries.size(), [&](std::size_t i) {
    const RecordedWalk::Entry& kept = recorded.entries[i];
    return DraftEntry{kept.nameIn(text), kept.parentIndex(), kept.isDirectory};
  });
}

void anchorDraft(const Mpg& connectome, BaseDraft& draft) {
  anchorAbstracts(connectome, draft);
  draft.held = holdsDraft(connectome, draft);
}

ResultCode rebuildBaseFromListing(Mpg& connectome, NodeCache& nodeCache,
                                  const BaseListing& listing) {
  // Its names are the tree's, the abstract records' and "origin": about as many as the node
  // cache holds once a refresh has made the tree's records. Sized for the tree alone, the
  // builder's lists would grow to twice their size at the abstract records.
  BaseDraft draft(std::max(listing.size(), nodeCache.size()) + 1);
  draftTree(draft, listing.size(), [&](std::size_t i) {
    const BaseEntry& entry = listing[i];
    return DraftEntry{entry.name, entry.parent, entry.isDirectory};
  });
  draft.abstracts = abstractNames(nodeCache);
  anchorDraft(connectome, draft);
  return completeBase(connectome, nodeCache, draft);
}

ResultCode completeBase(Mpg& connectome, NodeCache& nodeCache, BaseDraft& draft) {
  for (const std::string_view folder : draft.folders) ensureJotlet(nodeCache, std::string(folder));
  // "base" is written straight into the stored form, as a layer read from its file: answering
  // its questions from its lines costs nothing per entry, and a save writes its bytes as they
  // are. A later change turns only the members it touches into lists of ids. It is made on this
  // thread, in the heap where the layers live, and is complete before it takes the place of
  // the old one, in one step.
  if (draft.held) return SUCCESS;
  connectome.layers.put(BASE, draft.builder.finish());
  return SUCCESS;
}

ResultCode rebuildBaseLayer(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            ReportTo report) {
  BaseListing listing;
  TreeWalk walk;
  const ResultCode listed = walkWorkingTree(
      workingDir,
      [&](const TreeEntry& entry) {
        listing.push_back({std::string(entry.name), entry.parent, entry.isDirectory});
      },
      walk, report);
  for (const auto& [path, reason] : walk.untrackable) {
    report.note("left out " + quotedPath(path) + ": " + reason);
  }
  // After a failed listing "base" holds what was listed, and the abstract jotlets are still
  // anchored, so that none is left unreachable until the next refresh.
  rebuildBaseFromListing(connectome, nodeCache, listing);
  return listed;
}

std::optional<Adjacency> metaLinks(const Mpg& connectome) {
  // One pass over the layers: every layer name that is a member of an ordinary layer is not
  // top-level.
  NameBatch names;
  names.clear(connectome.layers.size());
  connectome.layers.forEachName([&](const std::string& layer) {
    if (!isSpecialLayer(layer)) names.add(layer);
  });
  names.finish();
  std::vector<bool> contained(names.size(), false);
  findMembers(connectome, names,
              [&](const std::string&, std::size_t i, const Neighbours&) { contained[i] = true; });
  NameSet top;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!contained[i]) top.emplace(names.name(i));
  }
  if (top.empty()) return std::nullopt;
  Adjacency links;
  auto link = [&](std::string_view a, std::string_view b) {
    links[std::string(a)].emplace(b);
    links[std::string(b)].emplace(a);
  };
  if (top.size() == 1) {
    connectome.layers.at(*top.begin())
        .forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
          linked.forEach([&](std::string_view other) { link(member, other); });
        });
  } else {
    for (const auto& layer : top) link(META, layer);
  }
  return links;
}

ResultCode rebuildMetaLayer(Mpg& connectome) {
  // Built aside and put in place whole, so that "meta" is never left half made.
  std::optional<Adjacency> links = metaLinks(connectome);
  if (!links) return REFUSED;
  connectome.layers.put(META, *links);
  return SUCCESS;
}

}  // namespace Zorbel
