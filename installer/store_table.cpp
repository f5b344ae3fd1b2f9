// The sequences of the table, derived from it once, at compile time.
#include "installer/store_table.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "installer/install.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr std::size_t kStores = std::size(kStoreTable);

constexpr std::size_t kInstalledInOrder = std::find_if(std::begin(kStoreTable), std::end(kStoreTable),
                                                       [](const StoreRow& r) { return !r.installedInOrder; }) -
                                          std::begin(kStoreTable);
static_assert(std::none_of(std::begin(kStoreTable) + kInstalledInOrder, std::end(kStoreTable),
                           [](const StoreRow& r) { return r.installedInOrder; }),
              "the stores installed in order are the table's first rows");

constexpr std::array<const Store*, kStores> kInstallationSequence = [] {
  std::array<const Store*, kStores> stores{};
  for (std::size_t i = 0; i < kStores; ++i) stores[i] = kStoreTable[i].store;
  return stores;
}();

constexpr std::size_t kKept = std::count_if(std::begin(kStoreTable), std::end(kStoreTable),
                                            [](const StoreRow& r) { return r.keptWhileOthersFail; });

// The stores that read the CA files first, then those kept while others fail.
constexpr std::array<const Store*, kStores> kRemovalSequence = [] {
  std::array<const Store*, kStores> stores{};
  std::size_t n = 0;
  for (bool kept : {false, true})
    for (const StoreRow& row : kStoreTable)
      if (row.keptWhileOthersFail == kept) stores[n++] = row.store;
  return stores;
}();

}  // namespace

std::span<const StoreRow> storeTable() { return kStoreTable; }

std::span<const Store* const> keptWhileOthersFail() {
  return std::span<const Store* const>(kRemovalSequence).subspan(kStores - kKept);
}

std::size_t installedInOrderCount() { return kInstalledInOrder; }

std::span<const Store* const> installationSequence() { return kInstallationSequence; }
std::span<const Store* const> removalSequence() { return kRemovalSequence; }
