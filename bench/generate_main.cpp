// Writes a synthetic working directory or store for the shell benchmarks.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/generate.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: bench_generate tree DIR FILES [HIDDEN_FILES]\n"
    "       bench_generate store DIR RECORDS LAYERS LINKS\n"
    "       bench_generate map DIR LAYERS LINKS\n";

// Accepts only a non-empty run of decimal digits, so "-3", "+3", " 3" and "" are refused before
// std::stoull sees them; "42" sets count to 42.
bool readCount(const char* text, std::size_t& count) {
  std::string word = text;
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
  count = std::stoull(word);
  return true;
}

// Exit status 2 marks a malformed command line, apart from status 1 for a generator that failed.
int usage() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  // argc counts the program name, so "tree DIR FILES" gives 4 and an added HIDDEN_FILES gives 5.
  if (mode == "tree" && (argc == 4 || argc == 5)) {
    std::size_t files = 0;
    std::size_t hidden = 0;
    // hidden stays 0 when HIDDEN_FILES is omitted.
    if (!readCount(argv[3], files) || (argc == 5 && !readCount(argv[4], hidden))) return usage();
    if (Bench::generateTree(argv[2], files, hidden)) return 0;
  } else if (mode == "store" && argc == 6) {
    std::size_t records = 0;
    std::size_t layers = 0;
    std::size_t links = 0;
    if (!readCount(argv[3], records) || !readCount(argv[4], layers) || !readCount(argv[5], links)) {
      return usage();
    }
    if (Bench::generateStore(argv[2], records, layers, links)) return 0;
  } else if (mode == "map" && argc == 5) {
    std::size_t layers = 0;
    std::size_t links = 0;
    if (!readCount(argv[3], layers) || !readCount(argv[4], links)) return usage();
    if (Bench::generateMap(argv[2], layers, links)) return 0;
  } else {
    return usage();
  }
  // Reached only when a generator returned false; every mode writes below argv[2].
  std::cerr << "bench_generate: could not write " << argv[2] << "\n";
  return 1;
}
