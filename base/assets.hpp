// The embedded asset store: every file of the front-end's output folder is
// carried in the executable as one gzip stream and inflated anew on each call,
// so each caller gets a fresh copy of its own. The table is generated at build
// time (cmake/pack_assets.py) and only read afterwards, so no lock is needed.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct AssetInfo {
  std::string name;
  std::size_t size = 0;
  unsigned mode = 0;
  std::time_t modTime = 0;
};

// What a loader gives: the inflated bytes, owned by the caller, and file
// information that nothing in the program reads.
struct asset {
  std::string bytes;
  AssetInfo info;
};

using LoadResult = Result<asset>;
using AssetLoader = LoadResult (*)();
using AssetTable = std::map<std::string, AssetLoader, std::less<>>;

// Asset name -> loader; defined by the generated source.
extern const AssetTable assetTable;

// The bytes of the asset `name` ("ui/dest/..."; backslashes count as slashes).
Result<std::string> Asset(std::string_view name);

// Inflates one stored gzip stream; `name` only labels the error.
Result<std::string> bindataRead(std::string_view stored, std::string_view name);

// The body of every generated loader.
LoadResult loadStored(std::string_view stored, const char* name, std::size_t size);
