// A throw-away machine for one run of the real program: a system drive, the
// user's local application data and home, stand-ins of Windows' own tools
// (fixtures/bin) and a folder of extra programs first on PATH. Nothing outside
// the sandbox's folder is touched. Header-only: it needs FIXTURES_DIR.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"

#ifndef FIXTURES_DIR
#error "support/sandbox.hpp needs FIXTURES_DIR"
#endif

namespace testing_sandbox {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Removes a folder and all in it, read-only files and folders without write
// access included. Links (to real tools outside the tree) are left alone:
// chmod would follow them.
inline void removeTree(const fs::path& root) {
  std::error_code ec;
  ::chmod(root.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    ::chmod(it->path().c_str(), it->is_directory(ec) ? 0755 : 0644);
  }
  fs::remove_all(root, ec);
}

class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/ardentix-sandbox-XXXXXX";
    root = mkdtemp(tmpl);
    drive = root / "C";
    localAppData = drive / "Users" / "user" / "AppData" / "Local";
    home = root / "home";
    standins = root / "standin";
    tools = root / "tools";
    for (auto& d : {drive, localAppData, home, standins, tools}) fs::create_directories(d);
  }
  ~Sandbox() { removeTree(root); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The environment of the program: `serviceHost` is "127.0.0.1:PORT".
  std::map<std::string, std::optional<std::string>> env(const std::string& serviceHost) const {
    return {{"SystemDrive", drive.string()},
            {"LOCALAPPDATA", localAppData.string()},
            {"HOME", home.string()},
            {"COMPOSER_HOME", (home / ".composer").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"STANDIN_DIR", standins.string()},
            {"PATH", std::string(FIXTURES_DIR) + "/bin:" + tools.string()},
            {"KESTRUNE_WEB_HOST", serviceHost},
            {"KESTRUNE_API_HOST", serviceHost},
            // Trust settings of the machine running the tests must not leak in.
            {"GIT_SSL_CAINFO", std::nullopt},
            {"NODE_EXTRA_CA_CERTS", std::nullopt},
            {"SSL_CERT_FILE", std::nullopt},
            {"SSL_CERT_DIR", std::nullopt},
            {"CURL_CA_BUNDLE", std::nullopt}};
  }

  // How a stand-in tool answers: what it prints, its exit code, a delay.
  void answer(const std::string& tool, const std::string& output, int exitCode = 0) const {
    spit(standins / (tool + ".out"), output);
    spit(standins / (tool + ".rc"), std::to_string(exitCode));
  }

  // The stand-in calls so far: each is the tool's name and its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(slurp(standins / "calls.log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (;;) {
        auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      out.push_back(fields);
    }
    return out;
  }

  // The stand-in calls once there are at least `count`, or when `within` has
  // passed: a tool that was started and not waited for logs its call a moment
  // later.
  std::vector<std::vector<std::string>> callsOnce(std::size_t count,
                                                  std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    std::vector<std::vector<std::string>> out;
    testing_program::waitFor([&] { return (out = calls()).size() >= count; }, within);
    return out;
  }

  // Puts a real program on the sandbox's PATH under `name`.
  void addTool(const std::string& name, const fs::path& target) const {
    fs::create_symlink(target, tools / name);
  }

  fs::path root, drive, localAppData, home, standins, tools;
};

}  // namespace testing_sandbox
