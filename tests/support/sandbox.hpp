// A throw-away machine for one run of the real program: a system drive, the
// user's local application data and home, stand-ins of Windows' own tools
// (fixtures/bin) and a folder of extra programs first on PATH. Nothing outside
// the sandbox's folder is touched. Header-only: it needs FIXTURES_DIR and
// PKI_DIR.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/tls.hpp"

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

// Stand-in calls of tools that ran at once (the stores after the Windows root
// store, a store's Java runtimes) come in any order: sorted, to compare.
inline std::vector<std::vector<std::string>> inAnyOrder(std::vector<std::vector<std::string>> calls) {
  std::sort(calls.begin(), calls.end());
  return calls;
}

// The setx calls of the machine variables naming the curl bundle `bundle`
// (SSL_CERT_FILE, AWS_CA_BUNDLE, CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE), which
// every installation makes whatever is installed: `calls` with them added.
inline std::vector<std::vector<std::string>> withBundleVariables(std::vector<std::vector<std::string>> calls,
                                                                 const std::string& bundle) {
  for (const char* name : {"SSL_CERT_FILE", "AWS_CA_BUNDLE", "CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE"})
    calls.push_back({"setx", name, bundle, "/m"});
  return calls;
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

// The names in `folder`, sorted; none when it cannot be read.
inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef UI_DEST_DIR
// What a removal leaves of the CA files on `drive`: the CA folder with the
// bundle, holding the public roots alone (a user's git or Composer setting
// may still name it), and, where an installation registered the per-user
// part, the records of what the removal took back, by which the users'
// sign-ins clean their own stores later. Empty when so; else what is there.
inline std::string caFilesLeftOtherThanWhatARemovalKeeps(const fs::path& drive) {
  const fs::path ca = drive / "ProgramData" / "Kestrune" / "CA";
  std::string found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ca, ec)) {
    const std::string name = e.path().filename().string();
    if (name == "kestrune-ca-removed.crt" || name == "kestrune-ca-bundle-removed.crt") continue;
    if (name != "kestrune-ca-bundle-curl.crt")
      found += name + " ";
    else if (slurp(e.path()) != slurp(fs::path(UI_DEST_DIR) / "curl-cacert.crt"))
      found += name + " (not the public roots alone) ";
  }
  if (ec || !fs::exists(ca / "kestrune-ca-bundle-curl.crt")) found += "no bundle";
  return found;
}
#endif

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
  ~Sandbox() {
    // A held call that the test never released (it failed first).
    for (const auto& [tool, seconds] : m_held)
      for (pid_t pid : standInSleeps(seconds)) ::kill(pid, SIGKILL);
    removeTree(root);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The environment of the program: `serviceHost` is "127.0.0.1:PORT". The
  // program trusts the tests' root (support/tls.hpp) beside the public ones,
  // so it accepts the stand-in service's TLS certificate.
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
            {"KESTRUNE_EXTRA_ROOTS", testing_tls::pem("root")},
            // The download's build settings as built, unless a test sets them.
            {"KESTRUNE_CA_SHA256", std::nullopt},
            {"KESTRUNE_CA_DOWNLOAD_SCHEME", std::nullopt},
            // The program runs as root here, as the elevated program does, and
            // its desktop user is root itself unless a test names another.
            {"SUDO_UID", std::nullopt},
            {"PKEXEC_UID", std::nullopt},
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

  // The `sleep` processes that this sandbox's stand-ins started for
  // `seconds` (a <tool>.sleep file's text), told apart from those of other
  // sandboxes by their STANDIN_DIR.
  std::vector<pid_t> standInSleeps(const std::string& seconds) const {
    const std::string command = "sleep" + std::string(1, '\0') + seconds + '\0';
    const std::string ours = std::string(1, '\0') + "STANDIN_DIR=" + standins.string() + '\0';
    std::vector<pid_t> pids;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (slurp(it->path() / "cmdline") != command) continue;
      if (('\0' + slurp(it->path() / "environ")).find(ours) == std::string::npos) continue;
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
  }

  // Calls of `tool` wait, once it has logged them, until `release(tool)`
  // (or ten minutes: a test that fails first leaves nothing for long).
  void hold(const std::string& tool) {
    auto& seconds = m_held[tool];
    if (seconds.empty()) seconds = std::to_string(600 + m_held.size());  // one length per tool
    spit(standins / (tool + ".sleep"), seconds);
  }

  // Ends the wait of a held call of `tool` (waiting `within` for one to
  // start waiting); later calls no longer wait. False when none was found.
  bool release(const std::string& tool, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    auto held = m_held.find(tool);
    if (held == m_held.end()) return false;
    // The file goes once a wait is found, so a call between its log line
    // and its wait is held too, and released here.
    std::vector<pid_t> sleeps;
    testing_program::waitFor([&] { return !(sleeps = standInSleeps(held->second)).empty(); }, within);
    fs::remove(standins / (tool + ".sleep"));
    for (pid_t pid : sleeps) ::kill(pid, SIGKILL);
    return !sleeps.empty();
  }

  // Puts a real program on the sandbox's PATH under `name`.
  void addTool(const std::string& name, const fs::path& target) const { fs::create_symlink(target, tools / name); }

  // Google Drive for desktop as the program recognises it: its program folder
  // on the system drive, and/or its settings key in the registry stand-in.
  void addDriveForDesktop(bool programFolder = true, bool settingsKey = false) const {
    if (programFolder) fs::create_directories(drive / "Program Files" / "Google" / "Drive File Stream");
    if (settingsKey) fs::create_directories(registryKey("SOFTWARE/Google/DriveFS"));
  }

  // A Thunderbird installation under `programFiles` ("Program Files" or
  // "Program Files (x86)"); its preference folder.
  fs::path addThunderbird(const std::string& programFiles = "Program Files") const {
    fs::path prefs = drive / programFiles / "Mozilla Thunderbird" / "defaults" / "pref";
    fs::create_directories(prefs);
    return prefs;
  }

  // A python.exe on the sandbox's PATH: `target` (a real interpreter) under
  // that name, or a script that leaves python.exe.ran beside itself when run
  // (the program only looks for it).
  void addPythonOnPath(const std::optional<fs::path>& target = std::nullopt) const {
    if (target) return addTool("python.exe", *target);
    spit(tools / "python.exe", "#!/bin/sh\n: >\"$0.ran\"\n");
    fs::permissions(tools / "python.exe", fs::perms::owner_all);
  }

  // The registry stand-in of the program's POSIX build: a key's folder
  // ("SOFTWARE/Google/DriveFS"), and a value's text (nothing when unset).
  fs::path registryKey(const std::string& key) const { return drive / "Registry" / key; }
  std::optional<std::string> registryValue(const std::string& key, const std::string& value) const {
    if (!fs::is_regular_file(registryKey(key) / value)) return std::nullopt;
    return slurp(registryKey(key) / value);
  }
  std::optional<std::string> machineVariable(const std::string& name) const {
    return registryValue("Environment", name);
  }

  fs::path root, drive, localAppData, home, standins, tools;

 private:
  std::map<std::string, std::string> m_held;  // tool -> the length of its wait
};

}  // namespace testing_sandbox
