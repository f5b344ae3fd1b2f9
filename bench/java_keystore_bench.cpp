// What a Java store's check costs for one runtime, before and after it read
// the store in-process: keytool -exportcert of our alias (as the check ran it
// before) against the reader (installer/java_keystore.hpp), on copies of a
// machine's trust store with ca-one imported under our alias, as JKS and as
// PKCS12 (both made by keytool).
// Usage: java_keystore_bench [store] [keytool-runs] [reader-runs]; the default
// store is /etc/ssl/certs/java/cacerts, password changeit.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "installer/command.hpp"
#include "installer/java_keystore.hpp"

namespace fs = std::filesystem;

namespace {

// Median and extremes of `runs` timings of `work`, in milliseconds.
void time(const char* what, int runs, const std::function<bool()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) {
      std::fprintf(stderr, "%s failed\n", what);
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s median %9.3f ms  (%.3f - %.3f, %d runs)\n", what, ms[ms.size() / 2], ms.front(), ms.back(), runs);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool keytool(const std::vector<std::string>& args) {
  auto r = runCommand("keytool", args);
  if (!r) std::fprintf(stderr, "keytool: %s\n%s\n", r.error.c_str(), r.value.c_str());
  return bool(r);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = argc > 1 ? argv[1] : "/etc/ssl/certs/java/cacerts";
  const int keytoolRuns = argc > 2 ? std::atoi(argv[2]) : 5;
  const int readerRuns = argc > 3 ? std::atoi(argv[3]) : 200;
  char pattern[] = "/tmp/ardentix-keystore-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path jks = dir / "cacerts.jks";
  const fs::path pkcs12 = dir / "cacerts.p12";
  const std::string ca = std::string(FIXTURES_DIR) + "/certs/ca-one.pem";
  fs::copy_file(source, jks);
  if (!keytool({"-importcert", "-noprompt", "-storepass", "changeit", "-alias", "mykey", "-file", ca, "-keystore",
                jks.string()}) ||
      !keytool({"-importkeystore", "-noprompt", "-srckeystore", jks.string(), "-srcstorepass", "changeit",
                "-destkeystore", pkcs12.string(), "-deststoretype", "PKCS12", "-deststorepass", "changeit"}))
    return 1;

  for (const fs::path& store : {jks, pkcs12}) {
    const std::string bytes = slurp(store);
    auto read = readKeystore(bytes, "changeit");
    std::printf("%s: %zu bytes, %zu entries%s\n", store.filename().c_str(), bytes.size(), read.value.entries.size(),
                read ? "" : (" (not read: " + read.error + ")").c_str());
    time("keytool -exportcert -alias mykey", keytoolRuns, [&] {
      return keytool({"-exportcert", "-rfc", "-alias", "mykey", "-storepass", "changeit", "-keystore", store.string()});
    });
    time("read the file and the store in-process", readerRuns, [&] {
      auto file = readKeystoreFile(store.string());
      return file && readKeystore(file.value, "changeit");
    });
  }
  fs::remove_all(dir);
  return 0;
}
