// The tests' own programs carry no per-user companion: the program store
// then registers no per-user part.
#include "installer/companion.hpp"

const AssetTable companionTable{};
