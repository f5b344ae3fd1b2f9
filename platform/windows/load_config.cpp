// The image's load configuration, which Windows' loader finds through the
// image's load configuration directory entry (the build points that entry at
// _load_config_used: cmake/windows-program.cmake). Its one setting that
// matters here asks Windows (10 version 1607 and later) to resolve the
// executable's imports from the system folder alone, as the Microsoft
// linker's /DEPENDENTLOADFLAG:0x800 does. Relies on the structure of the
// installed mingw-w64 headers, whose Reserved1 is the field the PE format
// names DependentLoadFlags.
#include <windows.h>

#include <cstddef>

// The program is started from a folder its user can write (Downloads), and a
// DLL placed beside it would otherwise be loaded, elevated, while its imports
// are resolved: before any code of ours could change the search.
//
// On i686 the structure's other fields stay zero. That includes the SafeSEH
// handler table: with no table (and the image not marked "no SEH") Windows
// accepts any exception handler in the image, as it did without a load
// configuration. C++ exceptions of this build unwind with DWARF tables and do
// not go through SEH at all.
namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY loadConfig() {
  IMAGE_LOAD_CONFIG_DIRECTORY config{};
  config.Size = sizeof config;
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return config;
}

}  // namespace

// constinit: the loader reads these bytes from the file, so they must be
// there before any code runs.
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = loadConfig();

// Where the PE format puts DependentLoadFlags, and how far the size reaches:
// past the SafeSEH fields, so that the loader reads them as "no table".
#ifdef _WIN64
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, Reserved1) == 0x4E);
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY) == 0x70);
#else
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, Reserved1) == 0x36);
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY) == 0x48);
#endif
