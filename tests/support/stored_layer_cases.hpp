// Layer files that a session may keep as their bytes, for tests that compare a session that
// keeps them with one that parses every layer; and two names of one hash, which a check by
// hashes alone cannot tell apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/session_load.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"

namespace Zorbel {

/// Two different names of 16 printable bytes with one `nameHash` value. The hash mixes 8 bytes
/// at a time into its state by steps that can each be undone, so the second half of the second
/// name is the block that brings the state after its first half to the state the first name has
/// there.
inline std::pair<std::string, std::string> namesOfOneHash() {
  using u64 = std::uint64_t;
  u64 inverse = HASH_MULTIPLIER;  // Newton's steps: each doubles the correct low bits
  for (int i = 0; i < 6; ++i) inverse *= 2 - HASH_MULTIPLIER * inverse;
  // The step's shift, undone: x ^ (x >> 29) taken back by two more shifts.
  auto unshift = [](u64 v) { return v ^ (v >> 29) ^ (v >> 58); };
  auto block = [](const std::string& name, std::size_t at) {
    u64 value;
    std::memcpy(&value, name.data() + at, sizeof value);
    return value;
  };
  const std::string first = "one-hash-name-00";
  const u64 start = first.size() * HASH_MULTIPLIER;
  const u64 wanted = hashStep(hashStep(start, block(first, 0)), block(first, 8));
  for (unsigned attempt = 1;; ++attempt) {
    std::string second(16, ' ');
    char half[9];
    std::snprintf(half, sizeof half, "%08x", attempt);
    std::memcpy(second.data(), half, 8);
    const u64 otherState = hashStep(start, block(second, 0));
    const u64 tail = (unshift(wanted) * inverse) ^ otherState;
    std::memcpy(second.data() + 8, &tail, sizeof tail);
    bool printable = true;
    for (std::size_t i = 8; i < second.size(); ++i) {
      const auto c = static_cast<unsigned char>(second[i]);
      printable = printable && c > ' ' && c < 0x7F && c != ',' && c != '/' && c != '\\';
    }
    if (printable) return {first, second};
  }
}

/// The layer files of one case, by layer name, with what the case shows.
struct StoredLayerCase {
  std::string what;
  std::vector<std::pair<std::string, std::string>> layers;
};

/// Files in the writer's form and files that only look like it. The names used are x, y, the
/// second of namesOfOneHash (all recorded) and its first (not recorded).
inline std::vector<StoredLayerCase> storedLayerCases() {
  const auto [unrecorded, recorded] = namesOfOneHash();
  return {
      {"the writer's form", {{"L", "x,y\ny,x\n"}, {"M", "x,x,y\ny,x\n"}}},
      {"a neighbour twice on a line", {{"L", "x,y,y\ny,x,x\n"}}},
      {"a self-link twice on its line", {{"L", "x,x,x\n"}}},
      {"a one-way arc to a name of another member's hash",
       {{"L", "x," + unrecorded + "\n" + recorded + ",x\n"}}},
  };
}

/// Saved stores for a case: its layer files, the records of "origin", "base", "meta", the
/// layers L and M, x, y and the recorded name of one hash, all abstract, and one file.
inline void writeCaseStores(const TempWorkdir& dir, const StoredLayerCase& c) {
  const std::string recorded = namesOfOneHash().second;
  std::string records = "0.0," + stampBytes(0) + "\n" + "notes.md,0\n";
  for (const std::string& name : {ORIGIN, std::string("x"), std::string("y"), recorded}) {
    records += (DATA_DIR / name).string() + ",1\n";
  }
  for (const std::string& name : {BASE, META, std::string("L"), std::string("M")}) {
    records += (DATA_DIR / name).string() + ",3\n";
  }
  dir.add({GEOMETER_DIR.string() + "/", ""});
  dir.add({CONNECTOME_DIR.string() + "/", ""});
  dir.add({NODE_CACHE_PATH.string(), records});
  dir.add({"notes.md", "n"});
  for (const auto& [layer, text] : c.layers) dir.add({(CONNECTOME_DIR / layer).string(), text});
}

/// Loads the stores of the workspace's directory as a session's start does, keeping in first
/// (when given) what that leaves to the first refresh; with parsed, every layer is then put in
/// its own place again as its links, which drops its bytes.
inline void loadCaseStores(Workspace& ws, bool parsed,
                           std::unique_ptr<FirstRefresh>* first = nullptr) {
  OpenedStores opened = openStoresForSession(ws, [](const Report&) {});
  ASSERT_EQ(opened.failed, OpenedStores::Failed::NOTHING);
  if (first) *first = std::move(opened.firstRefresh);
  if (!parsed) return;
  for (const auto& layer : ws.connectome.layerNames()) {
    ws.connectome.layers.put(layer, ws.connectome.layers.at(layer).toAdjacency());
  }
  for (const auto& layer : ws.connectome.layerNames()) {
    ASSERT_FALSE(ws.connectome.layers.fileBytes(layer));
  }
}

}  // namespace Zorbel
