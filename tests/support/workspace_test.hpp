// A workspace over a temporary working directory, with the reserved records and "base", and
// small builders of records and links for the core's operations.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/zorbel.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"

class WorkspaceTest : public ::testing::Test {
 protected:
  explicit WorkspaceTest(std::initializer_list<TempEntry> entries) : dir(entries) {
    for (const auto& name : {Zorbel::ORIGIN, Zorbel::BASE, Zorbel::META}) addAbstract(name);
    ws.connectome.addLayer(Zorbel::BASE);
  }

  /// Records an abstract jotlet.
  void addAbstract(const std::string& name) { ws.nodeCache[name] = abstractRecord(name); }
  /// Records a file (or folder) at a relative path.
  void addFile(const std::string& path, bool directory = false) {
    Zorbel::JotletEntry entry = fileRecord(path, directory);
    ws.nodeCache[entry.name] = entry;
  }
  /// Links a and b in the layer, made when missing.
  void link(const std::string& layer, const std::string& a, const std::string& b) {
    ws.connectome.addLayer(layer);
    ws.connectome.link(a, b, layer);
  }
  bool linked(const std::string& layer, const std::string& a, const std::string& b) const {
    return ws.connectome.neighbours(a, layer).count(b) > 0;
  }
  Links linksOf(const std::string& layer) const { return ::linksOf(ws.connectome, layer); }
  /// The name of every record.
  Zorbel::NameSet recordNames() const {
    Zorbel::NameSet names;
    for (const auto& [name, _] : ws.nodeCache) names.insert(name);
    return names;
  }

  TempWorkdir dir;
  Zorbel::Workspace ws{dir.path()};
  Zorbel::Report report;
};
