// In-process inflate throughput of one embedded asset: N threads call Asset()
// in a loop for a fixed time. The ceiling for what the server can deliver of
// that file, since every GET inflates it anew.
// Usage: inflate_bench [asset-name] [seconds] [threads]; the default asset is
// the largest one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/assets.hpp"

int main(int argc, char** argv) {
  std::string name;
  std::size_t largest = 0;
  for (auto& [n, loader] : assetTable) {
    auto a = loader();
    if (a && a.value.bytes.size() > largest) largest = a.value.bytes.size(), name = n;
  }
  if (argc > 1 && *argv[1]) name = argv[1];
  double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  int threads = argc > 3 ? std::atoi(argv[3]) : 1;

  auto probe = Asset(name);
  if (!probe) {
    std::fprintf(stderr, "%s\n", probe.error.c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> pool;
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      long mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        auto a = Asset(name);
        if (!a) std::abort();
        ++mine;
      }
      calls += mine;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : pool) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double perSecond = calls / elapsed;
  std::printf("asset %s (%zu bytes), %d thread(s): %.0f inflates/s, %.1f MB/s\n", name.c_str(), probe.value.size(),
              threads, perSecond, perSecond * probe.value.size() / 1e6);
}
