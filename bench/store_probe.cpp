// Loads the stores of one working directory and prints the process's peak resident memory
// before and after each, for the memory figures of the store benchmark.
#include <sys/resource.h>

#include <iostream>
#include <string>

#include "bench/generate.hpp"
#include "core/store.hpp"

namespace {

/// The peak resident set of this process so far, in bytes.
long long peakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: store_probe DIR\n";
    return 2;
  }
  const Zorbel::fs::path dir = argv[1];
  const long long start = peakBytes();
  Zorbel::NodeCache cache;
  Zorbel::FsTime lastRefresh = 0;
  std::string version;
  if (Zorbel::loadNodeCache(cache, dir, lastRefresh, version) != Zorbel::SUCCESS) return 1;
  const long long afterCache = peakBytes();
  Zorbel::Mpg connectome;
  if (Zorbel::loadConnectome(connectome, dir) != Zorbel::SUCCESS) return 1;
  const long long afterConnectome = peakBytes();
  // One line of "key value" pairs, easy to read from a shell script.
  std::cout << "records " << cache.size() << " links " << Bench::countLinks(connectome) << " start "
            << start << " cache " << afterCache << " connectome " << afterConnectome << "\n";
  return 0;
}
