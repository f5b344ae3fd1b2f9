// The wizard's traffic at scale against a running program: P clients polling
// "get-installation-info" every 100 ms on keep-alive connections, while F
// clients fetch every front-end file in turn as fast as they can. Reports
// throughput, latency percentiles, and the program's peak memory and threads.
// Usage: load_bench PORT PID [seconds] [pollers] [fetchers]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"

using Clock = std::chrono::steady_clock;

namespace {

long statusField(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: load_bench PORT PID [seconds] [pollers] [fetchers]\n");
    return 2;
  }
  auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  int pid = std::atoi(argv[2]);
  double seconds = argc > 3 ? std::atof(argv[3]) : 10;
  int pollers = argc > 4 ? std::atoi(argv[4]) : 64;
  int fetchers = argc > 5 ? std::atoi(argv[5]) : 4;

  std::vector<std::string> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(UI_DEST_DIR))
    if (e.is_regular_file()) files.push_back("/" + std::filesystem::relative(e.path(), UI_DEST_DIR).generic_string());

  std::mutex lock;
  std::vector<double> pollMs, fetchMs;
  std::atomic<long> fetchedBytes{0}, failures{0};
  std::atomic<bool> stop{false};
  auto worker = [&](bool poller) {
    std::vector<double> mine;
    testing_http::Connection c(port);
    std::size_t next = 0;
    auto due = Clock::now();
    while (!stop) {
      auto t0 = Clock::now();
      // The pollers ask as the wizard's page does: with its X-Requested-With.
      auto r = poller ? c.request("POST", "/get-installation-info", {{"X-Requested-With", "XMLHttpRequest"}})
                      : c.request("GET", files[next++ % files.size()]);
      auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!r || r->status != 200) {
        ++failures;
        return;
      }
      mine.push_back(ms);
      if (poller) {
        due += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(due);
      } else {
        fetchedBytes += static_cast<long>(r->body.size());
      }
    }
    std::lock_guard<std::mutex> g(lock);
    (poller ? pollMs : fetchMs).insert((poller ? pollMs : fetchMs).end(), mine.begin(), mine.end());
  };

  long peakThreads = 0;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < pollers; ++i) threads.emplace_back(worker, true);
  for (int i = 0; i < fetchers; ++i) threads.emplace_back(worker, false);
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    peakThreads = std::max(peakThreads, statusField(pid, "Threads"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("%d pollers every 100 ms, %d fetchers over %zu files, %.0f s\n", pollers, fetchers, files.size(),
              elapsed);
  std::printf("polls: %zu (%.0f/s), latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pollMs.size(),
              pollMs.size() / elapsed, percentile(pollMs, 0.5), percentile(pollMs, 0.99), percentile(pollMs, 1.0));
  std::printf("fetches: %zu (%.0f/s, %.1f MB/s), latency p50 %.2f ms, p99 %.2f ms\n", fetchMs.size(),
              fetchMs.size() / elapsed, fetchedBytes / elapsed / 1e6, percentile(fetchMs, 0.5),
              percentile(fetchMs, 0.99));
  std::printf("program: peak memory %ld kB, peak threads %ld; failed requests: %ld\n", statusField(pid, "VmHWM"),
              peakThreads, failures.load());
  return failures ? 1 : 0;
}
