#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/faults.hpp"
#include "core/hash_index.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {

/// What the changes since the journal was opened replaced, in the order they were made.
struct NodeCache::Journal {
  enum class Kind : std::uint8_t {
    ADDED,    ///< the record at `where` was absent before
    CHANGED,  ///< the entry at `where` was images[index]
    FLAGS,    ///< the entry at `where` had the flags kept in the step
    ERASED,   ///< erased[index] is the record, taken out whole
    WHOLE,    ///< the whole map was wholes[index]
  };
  // Sixteen bytes: a refresh of a large tree records one for nearly every record.
  struct Step {
    void* where = nullptr;  ///< ADDED: the record (a value_type); CHANGED, FLAGS: its entry
    std::uint32_t index = 0;
    Kind kind = Kind::ADDED;
    std::uint8_t flags = 0;
  };
  static_assert(sizeof(Step) == 16);

  std::vector<Step> steps;
  std::vector<JotletEntry> images;
  std::vector<Map::node_type> erased;
  std::vector<Map> wholes;
  // Every record there was has an image: no later change needs one, since a record added since
  // goes whole at a rollback.
  bool everyRecordKept = false;
};

NodeCache::NodeCache() = default;
NodeCache::NodeCache(std::initializer_list<value_type> records) : map_(records) {}
NodeCache::NodeCache(const NodeCache& other) : map_(other.map_) {}
NodeCache::NodeCache(NodeCache&& other) noexcept
    : map_(std::move(other.map_)), journal_(std::move(other.journal_)) {}
NodeCache::~NodeCache() = default;

NodeCache& NodeCache::operator=(const NodeCache& other) {
  if (this == &other) return *this;
  if (journal_) {
    replaceWhole(other.map_);
  } else {
    map_ = other.map_;
  }
  return *this;
}

NodeCache& NodeCache::operator=(NodeCache&& other) {
  if (this == &other) return *this;
  if (journal_) {
    replaceWhole(std::move(other.map_));
  } else {
    map_ = std::move(other.map_);
  }
  return *this;
}

const JotletEntry& NodeCache::at(std::string_view name) const {
  auto found = map_.find(name);
  if (found == map_.end()) throw std::out_of_range("no jotlet record of that name");
  return found->second;
}

NodeCache::iterator NodeCache::find(std::string_view name) {
  auto found = map_.find(name);
  if (journal_ && found != map_.end()) recordChanged(*found);
  return found;
}

JotletEntry& NodeCache::at(std::string_view name) {
  auto found = find(name);
  if (found == map_.end()) throw std::out_of_range("no jotlet record of that name");
  return found->second;
}

JotletEntry& NodeCache::operator[](const std::string& name) {
  return try_emplace(name).first->second;
}

NodeCache::size_type NodeCache::erase(std::string_view name) {
  auto found = map_.find(name);
  if (found == map_.end()) return 0;
  erase(found);
  return 1;
}

NodeCache::iterator NodeCache::erase(const_iterator record) {
  if (!journal_) return map_.erase(record);
  faultPoint();
  reserveStep();
  roomForMore(journal_->erased, 1, 16);
  // The record is taken out whole and kept: putting its node back allocates nothing.
  iterator next = map_.erase(record, record);
  ++next;
  journal_->erased.push_back(map_.extract(record));
  journal_->steps.push_back(
      {nullptr, static_cast<std::uint32_t>(journal_->erased.size() - 1), Journal::Kind::ERASED, 0});
  return next;
}

void NodeCache::reserve(size_type count) {
  const double fits = static_cast<double>(map_.bucket_count()) * map_.max_load_factor();
  if (static_cast<double>(count) > fits) map_.reserve(count);
  // The records to come are recorded as added, each a step.
  if (count > map_.size()) expectChanges(count - map_.size());
}

void NodeCache::clear() {
  if (journal_) {
    replaceWhole(Map());
  } else {
    map_.clear();
  }
}

NodeCache::iterator NodeCache::begin() {
  if (journal_ && !journal_->everyRecordKept) {
    journal_->steps.reserve(journal_->steps.size() + map_.size());
    journal_->images.reserve(journal_->images.size() + map_.size());
    for (auto& record : map_) recordChanged(record);
    journal_->everyRecordKept = true;
  }
  return map_.begin();
}

JotletEntry& NodeCache::keepFlags(const JotletEntry& record) {
  // The record is one of this cache's, reached through a const view of it.
  auto& entry = const_cast<JotletEntry&>(record);
  if (journal_ && !journal_->everyRecordKept) {
    reserveStep();
    journal_->steps.push_back({&entry, 0, Journal::Kind::FLAGS, flagsOf(entry)});
  }
  return entry;
}

void NodeCache::setFolderFlag(const JotletEntry& record, bool isDirectory) {
  // A flag that stays as it is needs nothing kept: a refresh settles one for every record.
  if (record.isDirectory == isDirectory) return;
  keepFlags(record).isDirectory = isDirectory;
}

void NodeCache::setLayerFlag(const JotletEntry& record, bool isLayer) {
  if (record.isLayer == isLayer) return;
  keepFlags(record).isLayer = isLayer;
}

void NodeCache::expectChanges(size_type count) {
  if (journal_) journal_->steps.reserve(journal_->steps.size() + count);
}

void NodeCache::openJournal() { journal_ = std::make_unique<Journal>(); }

void NodeCache::closeJournal() noexcept { journal_.reset(); }

void NodeCache::rollBackJournal() noexcept {
  if (!journal_) return;
  Journal& journal = *journal_;
  for (auto step = journal.steps.rbegin(); step != journal.steps.rend(); ++step) {
    switch (step->kind) {
      case Journal::Kind::ADDED: {
        // Finding by a view of the key hashes it without making a string.
        const auto& key = static_cast<value_type*>(step->where)->first;
        if (auto found = map_.find(std::string_view(key)); found != map_.end()) map_.erase(found);
        break;
      }
      case Journal::Kind::CHANGED:
        *static_cast<JotletEntry*>(step->where) = std::move(journal.images[step->index]);
        break;
      case Journal::Kind::FLAGS:
        setFlags(*static_cast<JotletEntry*>(step->where), step->flags);
        break;
      case Journal::Kind::ERASED:
        // The table never shrinks, and the records added since are gone already: the node
        // fits without the table growing.
        map_.insert(std::move(journal.erased[step->index]));
        break;
      case Journal::Kind::WHOLE:
        map_ = std::move(journal.wholes[step->index]);
        break;
    }
  }
  journal_.reset();
}

void NodeCache::reserveStep() { roomForMore(journal_->steps, 1, 16); }

void NodeCache::reserveAdded() {
  faultPoint();
  reserveStep();
}

void NodeCache::recordAdded(value_type& record) noexcept {
  journal_->steps.push_back({&record, 0, Journal::Kind::ADDED, 0});
}

void NodeCache::recordChanged(value_type& record) {
  if (journal_->everyRecordKept) return;
  faultPoint();
  reserveStep();
  journal_->images.push_back(record.second);
  journal_->steps.push_back({&record.second,
                             static_cast<std::uint32_t>(journal_->images.size() - 1),
                             Journal::Kind::CHANGED, 0});
}

void NodeCache::replaceWhole(Map map) {
  faultPoint();
  reserveStep();
  roomForMore(journal_->wholes, 1, 16);
  journal_->wholes.push_back(std::move(map_));
  map_ = std::move(map);
  journal_->steps.push_back(
      {nullptr, static_cast<std::uint32_t>(journal_->wholes.size() - 1), Journal::Kind::WHOLE, 0});
}

}  // namespace Zorbel
