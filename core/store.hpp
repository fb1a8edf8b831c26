// The data directory and the two stored forms of the model, one room each:
//   data_dir.*          the data directory: its checks, its lock, "init"
//   node_cache_file.*   the node-cache file
//   connectome_files.*  the connectome directory, one file per layer
//   save_commit.*       the all-or-nothing save (saveStores, saveConnectome) and its recovery
#pragma once

#include "core/connectome_files.hpp"
#include "core/data_dir.hpp"
#include "core/node_cache_file.hpp"
#include "core/save_commit.hpp"
