// The operations that change files of the working directory, on a working directory with
// planted links, a FIFO, a hard link and records that point into hidden folders: each refusal
// names the path and the reason, changes no record, and nothing outside changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/edits.hpp"
#include "core/group_ops.hpp"
#include "core/replace.hpp"
#include "core/transfer.hpp"
#include "core/workdir.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"

using namespace Zorbel;

namespace {

class PlantedPaths : public testing::Test {
 protected:
  PlantedPaths()
      : dir({{"victim/secret.txt", "secret"},
             {"work/a.md", "alpha"},
             {"work/.zorbel/node-cache", "store"},
             {"work/.zorbel/kept.md", "kept"},
             {"work/.git/config", "cfg"}}),
        work(dir / "work") {
    fs::create_symlink("a.md", work / "t.md");
    fs::create_symlink("../victim/new.md", work / "dl.md");
    fs::create_symlink("../victim/secret.txt", work / "note.md");
    fs::create_symlink("../victim", work / "out");
    fs::create_hard_link(work / "a.md", work / "h.md");
    if (::mkfifo((work / "pipe.md").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo";
    for (const auto& name : {ORIGIN, BASE, META}) {
      JotletEntry entry = abstractRecord(name);
      cache[name] = entry;
    }
    for (const std::string path :
         {"a.md", "t.md", "dl.md", "note.md", "h.md", "pipe.md", "out/secret.txt"}) {
      addFile(path);
    }
    cache["node-cache"] = fileRecord(".zorbel/node-cache");
    cache["config"] = fileRecord(".git/config");
    cache["kept.md"] = fileRecord(".zorbel/kept.md");
    connectome.addLayer(BASE);
    for (const auto& [name, _] : cache) {
      if (name != ORIGIN) connectome.link(ORIGIN, name, BASE);
    }
    connectome.addLayer("L");  // a layer of the user's own lets replace drop the old jotlet
  }

  void addFile(const std::string& path) {
    JotletEntry entry = fileRecord(path);
    cache[entry.name] = entry;
  }

  void expectNothingChanged(const NodeCache& before) const {
    EXPECT_EQ(dir.read("victim/secret.txt"), "secret");
    EXPECT_FALSE(dir.exists("victim/new.md"));
    EXPECT_EQ(dir.read("work/a.md"), "alpha");
    EXPECT_EQ(dir.read("work/.zorbel/node-cache"), "store");
    EXPECT_EQ(dir.read("work/.git/config"), "cfg");
    EXPECT_EQ(dir.read("work/.zorbel/kept.md"), "kept");
    NameSet names, namesBefore;
    for (const auto& [name, entry] : cache) names.insert(name + "=" + entry.path.string());
    for (const auto& [name, entry] : before) namesBefore.insert(name + "=" + entry.path.string());
    EXPECT_EQ(names, namesBefore);
  }

  TempWorkdir dir;
  fs::path work;
  Mpg connectome;
  NodeCache cache;
};

using Operation = std::function<ResultCode(Mpg&, NodeCache&, const fs::path&, Report*)>;

Operation merging(NameSet names, std::string target) {
  return [=](Mpg& g, NodeCache& c, const fs::path& w, Report* r) {
    return mergeJotlets(g, c, names, target, w, r);
  };
}

Operation deleting(std::string name) {
  return [=](Mpg& g, NodeCache& c, const fs::path& w, Report* r) {
    return deleteJotlet(g, c, name, w, r);
  };
}

Operation renaming(std::string from, std::string to) {
  return [=](Mpg& g, NodeCache& c, const fs::path& w, Report* r) {
    return renameJotlet(g, c, from, to, w, r);
  };
}

Operation replacing(std::string from, std::string to) {
  return [=](Mpg& g, NodeCache& c, const fs::path& w, Report* r) {
    return replaceJotlet(g, c, from, to, {from, ORIGIN}, {BASE}, w, r);
  };
}

Operation purging(NameSet names) {
  return [=](Mpg& g, NodeCache& c, const fs::path& w, Report* r) {
    return purgeJotlets(g, c, names, w, r);
  };
}

struct PlantedCase {
  const char* what;
  Operation run;
  std::string failedPath, reason;
};

TEST_F(PlantedPaths, RefusalsNameThePathAndChangeNothing) {
  const PlantedCase cases[] = {
      {"merge into a link to its own source", merging({"a.md"}, "t.md"), "t.md", REASON_SYMLINK},
      {"merge into a dangling link", merging({"a.md"}, "dl.md"), "dl.md", REASON_SYMLINK},
      {"merge from a link to an outside file", merging({"note.md"}, "T"), "note.md",
       REASON_SYMLINK},
      {"merge into a link to an outside file", merging({"a.md"}, "note.md"), "note.md",
       REASON_SYMLINK},
      {"merge from a FIFO", merging({"pipe.md"}, "T"), "pipe.md", REASON_NOT_REGULAR},
      {"merge into a FIFO", merging({"a.md"}, "pipe.md"), "pipe.md", REASON_NOT_REGULAR},
      {"merge into a hard link of its source", merging({"a.md"}, "h.md"), "h.md",
       REASON_MERGED_INTO_ITSELF},
      {"merge into a record below a folder link", merging({"a.md"}, "secret.txt"), "out/secret.txt",
       REASON_LINK_ON_THE_WAY},
      {"merge from a record below a folder link", merging({"secret.txt"}, "T"), "out/secret.txt",
       REASON_LINK_ON_THE_WAY},
      {"merge from the data directory", merging({"kept.md"}, "T"), ".zorbel/kept.md",
       REASON_IN_HIDDEN_FOLDER},
      {"merge into a new hidden name", merging({"a.md"}, ".git"), ".git", REASON_HIDDEN},
      {"delete below a folder link", deleting("secret.txt"), "out/secret.txt",
       REASON_LINK_ON_THE_WAY},
      {"delete in the data directory", deleting("node-cache"), ".zorbel/node-cache",
       REASON_IN_HIDDEN_FOLDER},
      {"delete in a hidden folder", deleting("config"), ".git/config", REASON_IN_HIDDEN_FOLDER},
      {"purge below a folder link", purging({"secret.txt"}), "out/secret.txt",
       REASON_LINK_ON_THE_WAY},
      {"rename below a folder link", renaming("secret.txt", "s.txt"), "out/secret.txt",
       REASON_LINK_ON_THE_WAY},
      {"rename in the data directory", renaming("node-cache", "stolen"), ".zorbel/node-cache",
       REASON_IN_HIDDEN_FOLDER},
      {"rename onto a hidden name", renaming("a.md", ".git"), ".git", REASON_HIDDEN},
      {"replace below a folder link", replacing("secret.txt", "s.txt"), "out/secret.txt",
       REASON_LINK_ON_THE_WAY},
      {"replace onto a hidden name", replacing("a.md", ".hidden"), ".hidden", REASON_HIDDEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mpg graph = connectome;
    NodeCache records = cache;
    Report report;
    EXPECT_EQ(c.run(graph, records, work, &report), REFUSED);
    EXPECT_EQ(report.failedPath, work / c.failedPath);
    EXPECT_EQ(report.failure, c.reason);
    std::swap(records, cache);
    expectNothingChanged(records);
    std::swap(records, cache);
    EXPECT_EQ(linksOf(graph, BASE), linksOf(connectome, BASE));
    EXPECT_FALSE(dir.exists("work/T"));
    EXPECT_FALSE(dir.exists("work/.hidden"));
  }
}

TEST_F(PlantedPaths, LinksThemselvesAreDeletedAndRenamedWithoutReachingWhatTheyName) {
  EXPECT_EQ(deleteJotlet(connectome, cache, "note.md", work, nullptr), SUCCESS);
  EXPECT_FALSE(dir.exists("work/note.md"));
  EXPECT_EQ(renameJotlet(connectome, cache, "dl.md", "moved.md", work, nullptr), SUCCESS);
  EXPECT_TRUE(fs::is_symlink(work / "moved.md"));
  EXPECT_EQ(dir.read("victim/secret.txt"), "secret");
  EXPECT_FALSE(dir.exists("victim/new.md"));
}

TEST_F(PlantedPaths, AMissingFileInAHiddenFolderIsStillDeleted) {
  cache["gone.md"] = fileRecord(".zorbel/gone.md");
  EXPECT_EQ(deleteJotlet(connectome, cache, "gone.md", work, nullptr), SUCCESS);
  EXPECT_FALSE(cache.count("gone.md"));
}

TEST_F(PlantedPaths, AHiddenNameStaysPossibleForAnAbstractJotlet) {
  cache["idea"] = abstractRecord("idea");
  connectome.link(ORIGIN, "idea", BASE);
  EXPECT_EQ(renameJotlet(connectome, cache, "idea", ".idea", work, nullptr), SUCCESS);
  EXPECT_TRUE(cache.count(".idea"));
  EXPECT_EQ(mergeJotlets(connectome, cache, {".idea"}, ".notes", work, nullptr), SUCCESS);
  EXPECT_TRUE(cache.count(".notes"));
  EXPECT_FALSE(dir.exists("work/.notes"));
}

TEST_F(PlantedPaths, ExportRefusesALinkedSourceBeforeMakingTheTarget) {
  TempWorkdir target;
  for (const std::string name : {"note.md", "secret.txt", "pipe.md"}) {
    SCOPED_TRACE(name);
    Report report;
    EXPECT_EQ(
        exportSelection(connectome, cache, work, target.path(), {"a.md", name}, {BASE}, &report),
        REFUSED);
    EXPECT_EQ(report.failedPath, work / cache.at(name).path);
    EXPECT_FALSE(target.exists(".zorbel"));
    EXPECT_FALSE(target.exists("a.md"));
  }
}

TEST_F(PlantedPaths, ExportNeverWritesThroughALinkInTheTarget) {
  TempWorkdir target;
  dir.add({"work/notes/b.md", "beta"});
  addFile("notes/b.md");
  fs::create_symlink(dir / "victim", target / "notes");
  Report report;
  EXPECT_EQ(exportSelection(connectome, cache, work, target.path(), {"b.md"}, {}, &report),
            REFUSED);
  EXPECT_EQ(report.failure, REASON_SYMLINK);
  EXPECT_FALSE(dir.exists("victim/b.md"));
}

}  // namespace
