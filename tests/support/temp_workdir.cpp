/*
 * Builds a fresh directory under the system's temporary folder from TempEntry items, lets tests
 * add, read and inspect files below it by relative path, and removes the whole tree on
 * destruction. Every path is joined to the canonical root fixed in the constructor, and add
 * creates missing parent folders, so entries may come in any order. nodeCacheRecords skips the
 * header by its byte count, not by lines, because the raw stamp bytes may hold a line end.
 */
#include "support/temp_workdir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempWorkdir::TempWorkdir(std::initializer_list<TempEntry> entries) {
  std::string pattern = (fs::temp_directory_path() / "zorbel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Made canonical so the root compares equal to paths that code under test resolves through links
  // in the temporary folder's path.
  root_ = fs::canonical(pattern);
  for (const auto& entry : entries) add(entry);
}

TempWorkdir::~TempWorkdir() {
  std::error_code ec;
  // Tests may leave folders without permissions behind; give them back so removal works.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because chmod follows them and would change modes outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(root_.c_str(), 0755);
  // Errors land in ec instead of throwing, so a failed removal leaves the folder behind rather
  // than throwing from a destructor.
  fs::remove_all(root_, ec);
}

void TempWorkdir::add(const TempEntry& entry) const {
  fs::path target = root_ / entry.path;
  if (!entry.path.empty() && entry.path.back() == '/') {
    fs::create_directories(target);
    return;
  }
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << entry.content;
}

std::string TempWorkdir::read(const fs::path& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempWorkdir::exists(const fs::path& relative) const {
  std::error_code ec;
  // symlink_status makes a dangling link count as existing; any error answers false.
  return fs::symlink_status(root_ / relative, ec).type() != fs::file_type::not_found && !ec;
}

std::vector<std::string> TempWorkdir::lines(const fs::path& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> TempWorkdir::nodeCacheRecords(const fs::path& relative) const {
  // Header of 3 version bytes, a comma, 16 stamp bytes and a line end: 4 + 16 + 1 = 21 bytes. A
  // file of 21 bytes or fewer gives no records.
  constexpr std::size_t HEADER = 4 + 16 + 1;
  const std::string text = read(relative);
  std::istringstream in(text.size() > HEADER ? text.substr(HEADER) : std::string());
  std::vector<std::string> records;
  for (std::string line; std::getline(in, line);) records.push_back(line);
  return records;
}
