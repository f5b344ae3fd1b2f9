// Where the Windows program looks for a DLL it loads by name, under Wine. The
// program runs elevated, usually from the user's Downloads folder, so a DLL
// planted there, in the current folder or in a folder on PATH must never be
// the one that loads. The platform layer's start-up code limits the search to
// the system folder before main; the platform probe links that code, so it
// runs there too, and then loads a planted DLL by name; the x64 twin opens its
// window beside a planted copy of a DLL that opening a window loads. The
// planted DLL is tests/fixtures/win's planted.dll, which marks where it was
// loaded from.
//
// Wine prefers its own built-in DLLs to any file of the same name, so a
// planted copy of a DLL that Wine has built in is looked for as Windows would
// look for it only when WINEDLLOVERRIDES names it "n,b". The imports of the
// executable are out of reach here: Wine 8 ignores the load configuration's
// DependentLoadFlags and looks for them in the program's folder first, which
// Windows 10 version 1607 and later do not (tests/pe checks the flag).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::slurp;
using testing_wine::windowsPath;

// The error of LoadLibrary for a DLL found nowhere it looks.
constexpr int kModuleNotFound = 126;

fs::path plantedDll() { return testing_wine::fixturesDir() / "planted.dll"; }
fs::path markerOf(const fs::path& dll) { return dll.string() + ".loaded"; }

class DllSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    WINE_SKIP_UNLESS(plantedDll());
    char tmpl[] = "/tmp/ardentix-dll-XXXXXX";
    root = mkdtemp(tmpl);
    downloads = root / "Downloads";
    fs::create_directories(downloads);
  }
  void TearDown() override {
    if (!root.empty()) testing_sandbox::removeTree(root);
  }

  static fs::path plant(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(plantedDll(), folder / name);
    return folder / name;
  }

  // Runs a copy of the probe in Downloads, in `cwd`, to its end; its results.
  json probe(const json& ops, const fs::path& cwd) {
    if (!fs::exists(probeExe())) fs::copy_file(testing_wine::fixturesDir() / "platform_probe.exe", probeExe());
    testing_wine::ensurePrefix();
    fs::path request = root / "request.json";
    std::ofstream(request, std::ios::binary) << ops.dump();
    testing_program::Process p(testing_wine::kWine, {probeExe().string(), windowsPath(request)},
                               testing_wine::wineEnv(), cwd.string());
    if (!p.wait(std::chrono::seconds(120))) throw std::runtime_error("the probe did not end");
    std::string out = p.drainOutput();
    json results = json::parse(out);
    if (results.size() != ops.size()) throw std::runtime_error("the probe answered: " + out);
    return results;
  }

  fs::path probeExe() const { return downloads / "platform_probe.exe"; }

  fs::path root, downloads;
};

// A DLL loaded by name is looked for in the system folder alone: a copy
// planted in the program's folder, the current folder or a folder on PATH is
// not loaded, and the load fails as for a DLL that is nowhere. The same DLL
// loads by its full path in the same process, so the fixture itself loads and
// marks under Wine.
TEST_F(DllSearch, ADllLoadedByNameIsNeverTakenFromAFolderTheUserCanWrite) {
  WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe");
  struct Place {
    const char* what;
    fs::path folder;
  };
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  const std::vector<Place> places{{"the program's folder", downloads},
                                  {"the current folder", root / "current"},
                                  {"a folder on PATH", root / "on-path"}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.what);
    fs::path planted = plant(place.folder, "planted.dll");
    fs::path control = plant(root / "control", "control.dll");
    const fs::path cwd = place.folder == root / "current" ? place.folder : elsewhere;
    json results = probe(json::array({{{"op", "setenv"},
                                       {"name", "PATH"},
                                       {"value", windowsPath(root / "on-path") + ";C:\\windows\\system32;C:\\windows"}},
                                      {{"op", "load-library"}, {"name", "planted.dll"}},
                                      {{"op", "load-library"}, {"name", windowsPath(control)}}}),
                         cwd);
    EXPECT_EQ(results[1], (json{{"loaded", false}, {"error", kModuleNotFound}}));
    EXPECT_FALSE(fs::exists(markerOf(planted)));
    EXPECT_EQ(results[2], (json{{"loaded", true}, {"error", 0}}));
    ASSERT_TRUE(fs::exists(markerOf(control)));
    EXPECT_EQ(slurp(markerOf(control)), windowsPath(probeExe()));
    fs::remove(planted);
    fs::remove(markerOf(planted));
    testing_sandbox::removeTree(root / "control");
  }
}

// The twin itself: the start-up code runs before the window opens, and
// Wine's user32 loads uxtheme.dll by name when a program creates its first
// window (on Windows, too, uxtheme is no Known DLL). A copy of Wine's own
// Notepad in the same folder, which has no such start-up code, shows that the
// planted copy is what this set-up loads; the twin, started after it, leaves it
// alone.
TEST_F(DllSearch, ADllPlantedBesideTheProgramIsNotLoadedWhenItsWindowOpens) {
  const fs::path notepad = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe";
  WINE_SKIP_UNLESS(testing_wine::program(), testing_wine::fixturesDir() / "with_env.exe", notepad, "/usr/bin/Xvfb",
                   "/usr/bin/xdotool");
  fs::copy_file(testing_wine::program(), downloads / "Ardentix.exe");
  fs::copy_file(notepad, downloads / "notepad.exe");
  fs::copy_file(plantedDll(), downloads / "uxtheme.dll");
  const fs::path marker = markerOf(downloads / "uxtheme.dll");

  testing_wine::ensurePrefix();
  testing_wine::VirtualDisplay display;
  testing_wine::waitForIdleServer();
  testing_wine::Env env = testing_wine::wineEnv(display.display());
  env["WINEDLLOVERRIDES"] = "uxtheme=n,b";
  auto launch = [&](const fs::path& exe) {
    return std::make_unique<testing_wine::Launched>(testing_wine::fixturesDir() / "with_env.exe",
                                                    std::vector<std::string>{}, exe, env);
  };
  auto windowShown = [&] {
    testing_program::Process search("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Kestrune$"},
                                    {{"DISPLAY", display.display()}});
    search.wait(std::chrono::seconds(10));
    return !search.drainOutput().empty();
  };

  // The marker is complete once it names the program that loaded the DLL.
  const std::string byNotepad = windowsPath(downloads / "notepad.exe");
  auto control = launch(downloads / "notepad.exe");
  ASSERT_TRUE(testing_program::waitFor([&] { return slurp(marker) == byNotepad; }, std::chrono::seconds(60)))
      << "Notepad did not load the planted uxtheme.dll: " << control->stderrText();
  control.reset();
  fs::remove(marker);

  auto program = launch(downloads / "Ardentix.exe");
  ASSERT_TRUE(testing_program::waitFor(windowShown, std::chrono::seconds(60), std::chrono::milliseconds(200)))
      << "the program's window did not open: " << program->stderrText();
  EXPECT_FALSE(fs::exists(marker)) << "loaded by " << slurp(marker);
}

}  // namespace
