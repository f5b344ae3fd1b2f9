// Which folders a user's own tools may come from: the judgement of a tool
// folder and of the folders above it, over descriptors as a Windows machine
// shows them (Program Files as it ships, a folder every user may write, one
// a user made and owns, CREATOR OWNER's entries), the stand-in's folders in
// the same form, and the chain of folders whose rights decide.
#include <gtest/gtest.h>

#include "installer/tool_folders.hpp"

namespace {

using Kind = AccessEntry::Kind;

constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kOtherUser = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kAllAppPackages = "S-1-15-2-1";
constexpr std::uint32_t kFullControl = 0x1f01ff;
constexpr std::uint32_t kModify = 0x1301bf;
constexpr std::uint32_t kReadExecute = 0x1200a9;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericReadExecute = 0xa0000000;
constexpr std::uint8_t kOici = kObjectInherit | kContainerInherit;
constexpr std::uint8_t kInheritOnlyOici = kOici | kInheritOnly;

AccessEntry allow(const char* sid, std::uint32_t mask, std::uint8_t inheritance = 0, bool inherited = true) {
  return {Kind::allow, sid, mask, inherited, inheritance};
}

// A folder inside Program Files as Windows ships it (C:\Program Files\Git\cmd,
// its entries inherited): TrustedInstaller, SYSTEM and Administrators may
// change it, Users and the application packages read and run, CREATOR OWNER
// would get full control of what is created inside, by those who may.
SecurityDescription programFilesFolder() {
  return {
      kSidTrustedInstaller,
      true,
      false,
      {allow(kSidTrustedInstaller, kFullControl), allow(kSidTrustedInstaller, kGenericAll, kInheritOnlyOici),
       allow(kSidSystem, kModify), allow(kSidSystem, kGenericAll, kInheritOnlyOici), allow(kSidAdministrators, kModify),
       allow(kSidAdministrators, kGenericAll, kInheritOnlyOici), allow(kUsers, kReadExecute),
       allow(kUsers, kGenericReadExecute, kInheritOnlyOici), allow(kSidCreatorOwner, kGenericAll, kInheritOnlyOici),
       allow(kAllAppPackages, kReadExecute), allow(kAllAppPackages, kGenericReadExecute, kInheritOnlyOici)}};
}

// A folder a user made in their profile (%LOCALAPPDATA%\Programs\Git\cmd):
// they own it and have full control, as have SYSTEM and Administrators.
SecurityDescription profileFolder(const char* owner) {
  return {owner,
          true,
          false,
          {allow(kSidSystem, kFullControl, kOici), allow(kSidAdministrators, kFullControl, kOici),
           allow(owner, kFullControl, kOici)}};
}

template <class Change>
SecurityDescription with(SecurityDescription d, Change change) {
  change(d);
  return d;
}

TEST(ToolFolders, TheFolderItselfOverATableOfDescriptors) {
  struct Case {
    const char* what;
    SecurityDescription d;
    bool acceptable;
    const char* reasonNames = "";  // a part of the reason when refused
  } cases[] = {
      {"Program Files as shipped", programFilesFolder(), true},
      {"the user's own folder in the profile", profileFolder(kUser), true},
      {"a folder another user made, with the same entries for them", profileFolder(kOtherUser), false, kOtherUser},
      {"owned by the user but another user has full control",
       with(profileFolder(kUser), [](auto& d) { d.entries.push_back(allow(kOtherUser, kFullControl)); }), false,
       kOtherUser},
      {"Users may add files (C:\\Tools made by an administrator under C:\\)",
       with(programFilesFolder(), [](auto& d) { d.entries.push_back(allow(kUsers, 0x116, kContainerInherit)); }), false,
       kUsers},
      {"Authenticated Users may modify (C:\\ inherited by a folder made there)",
       with(programFilesFolder(), [](auto& d) { d.entries.push_back(allow(kAuthenticatedUsers, kModify, kOici)); }),
       false, kAuthenticatedUsers},
      {"Everyone may only append data",
       with(programFilesFolder(), [](auto& d) { d.entries.push_back(allow(kEveryone, 0x4)); }), false, kEveryone},
      {"Users may delete what is inside",
       with(programFilesFolder(), [](auto& d) { d.entries.push_back(allow(kUsers, 0x40)); }), false, kUsers},
      {"Users may change its DACL",
       with(programFilesFolder(), [](auto& d) { d.entries.push_back(allow(kUsers, 0x40000 | kReadExecute)); }), false,
       kUsers},
      {"an entry only files inside inherit lets Users write them",
       with(programFilesFolder(), [](auto& d) { d.entries.push_back(allow(kUsers, kModify, kInheritOnlyOici)); }),
       false, kUsers},
      {"a deny entry for Users changes nothing",
       with(programFilesFolder(),
            [](auto& d) {
              d.entries.push_back({Kind::deny, kUsers, kFullControl, false, 0});
            }),
       true},
      {"an object entry of unknown meaning",
       with(programFilesFolder(),
            [](auto& d) {
              d.entries.push_back({Kind::other, "?", 0, false, 0});
            }),
       false, "another kind"},
      {"a NULL DACL",
       with(programFilesFolder(),
            [](auto& d) {
              d.hasDacl = false;
              d.entries.clear();
            }),
       false, "no DACL"},
      {"no owner", with(programFilesFolder(), [](auto& d) { d.owner.clear(); }), false, "no owner"},
      {"owned by another user, entries as Program Files'",
       with(programFilesFolder(), [](auto& d) { d.owner = kOtherUser; }), false, kOtherUser},
      {"CREATOR OWNER full control where only the user may create",
       with(profileFolder(kUser),
            [](auto& d) { d.entries.push_back(allow(kSidCreatorOwner, kGenericAll, kInheritOnlyOici)); }),
       true},
      {"CREATOR OWNER full control where Users may create: what they create is theirs",
       with(programFilesFolder(), [](auto& d) { d.entries.push_back(allow(kUsers, 0x6, kContainerInherit)); }), false,
       ""},
      {"CREATOR OWNER where Users may create folders only (0x4) and read",
       with(programFilesFolder(),
            [](auto& d) {
              for (auto& e : d.entries)
                if (e.sid == kUsers && e.inheritance == 0) e.mask |= 0x4;
            }),
       false, ""},
  };
  for (const auto& c : cases) {
    const Verdict v = judgeToolFolder(c.d, kUser);
    EXPECT_EQ(v.acceptable, c.acceptable) << c.what << ": " << v.reason;
    if (!c.acceptable) {
      EXPECT_FALSE(v.reason.empty()) << c.what;
      EXPECT_NE(v.reason.find(c.reasonNames), std::string::npos) << c.what << ": " << v.reason;
    }
  }
}

// CREATOR OWNER's full control is harmless only while nobody but the user
// (and the trusted principals) may create inside: once Users may add a file,
// the folder fails, and it passes again when their grant is read-only.
TEST(ToolFolders, CreatorOwnerIsHarmlessOnlyWhileNobodyElseMayCreate) {
  const auto othersCreate = with(profileFolder(kUser), [](auto& d) {
    d.entries.push_back(allow(kSidCreatorOwner, kGenericAll, kInheritOnlyOici));
    d.entries.push_back(allow(kUsers, kReadExecute | 0x2));  // add file, no more
  });
  const Verdict v = judgeToolFolder(othersCreate, kUser);
  EXPECT_FALSE(v.acceptable);
  EXPECT_NE(v.reason.find(kUsers), std::string::npos) << v.reason;
  const auto readOnly = with(othersCreate, [](auto& d) { d.entries.back().mask = kReadExecute; });
  EXPECT_TRUE(judgeToolFolder(readOnly, kUser).acceptable) << judgeToolFolder(readOnly, kUser).reason;
}

// Above a tool folder only renaming counts: C:\ lets every user create
// folders (and CREATOR OWNER gets them), but not delete or rename others'.
TEST(ToolFolders, FoldersAboveOverATableOfDescriptors) {
  const SecurityDescription driveRoot{
      kSidTrustedInstaller,
      true,
      false,
      {allow(kSidSystem, kFullControl, kOici, false), allow(kSidAdministrators, kFullControl, kOici, false),
       allow(kUsers, kReadExecute, kOici, false), allow(kAuthenticatedUsers, 0x4, kContainerInherit, false),
       allow(kAuthenticatedUsers, 0x13016e /* modify of what they create */, kInheritOnlyOici, false),
       allow(kSidCreatorOwner, kGenericAll, kInheritOnlyOici, false)}};
  struct Case {
    const char* what;
    SecurityDescription d;
    bool acceptable;
  } cases[] = {
      {"a drive's root as Windows makes it", driveRoot, true},
      {"Program Files", programFilesFolder(), true},
      {"the user's profile", profileFolder(kUser), true},
      {"Users may delete children (rename a folder inside away)",
       with(driveRoot, [](auto& d) { d.entries.push_back(allow(kUsers, 0x40)); }), false},
      {"Everyone may delete it", with(driveRoot, [](auto& d) { d.entries.push_back(allow(kEveryone, 0x10000)); }),
       false},
      {"Users may take ownership", with(driveRoot, [](auto& d) { d.entries.push_back(allow(kUsers, 0x80000)); }),
       false},
      {"Users have GENERIC_ALL", with(driveRoot, [](auto& d) { d.entries.push_back(allow(kUsers, kGenericAll)); }),
       false},
      {"owned by another user", profileFolder(kOtherUser), false},
      {"a NULL DACL", with(driveRoot, [](auto& d) { d.hasDacl = false; }), false},
  };
  for (const auto& c : cases) {
    const Verdict v = judgeToolFolderParent(c.d, kUser);
    EXPECT_EQ(v.acceptable, c.acceptable) << c.what << ": " << v.reason;
  }
  // The drive's root itself is no place for tools: anyone may add files there.
  EXPECT_FALSE(judgeToolFolder(driveRoot, kUser).acceptable);
}

// The stand-in's folders in the same form (as readToolFolder reads them on
// POSIX: root is Administrators, the user "uid N").
TEST(ToolFolders, PosixStandInFolders) {
  const std::string user = "uid 1001";
  struct Case {
    unsigned owner, mode;
    bool acceptable;
  } cases[] = {
      {0, 0755, true},      // /usr/bin
      {1001, 0755, true},   // the user's ~/bin
      {1001, 0700, true},   //
      {1002, 0755, false},  // another user's
      {0, 0775, false},     // group may write
      {0, 0777, false},     // everyone may write
      {1001, 0757, false},  // the user's, others may write
  };
  for (const auto& c : cases)
    EXPECT_EQ(judgeToolFolder(posixStandInRights(c.owner, 0, c.mode), user).acceptable, c.acceptable)
        << c.owner << " " << std::oct << c.mode;
}

TEST(ToolFolders, TheChainOfFoldersWhoseRightsDecide) {
  using Chain = std::optional<std::vector<std::string>>;
  struct Case {
    const char* folder;
    bool windows;
    Chain chain;
  } cases[] = {
      {R"(C:\Program Files\Git\cmd)", true,
       Chain{{R"(C:\Program Files\Git\cmd)", R"(C:\Program Files\Git)", R"(C:\Program Files)", R"(C:\)"}}},
      {R"(c:/tools//bin\)", true, Chain{{R"(c:\tools\bin)", R"(c:\tools)", R"(c:\)"}}},
      {R"(C:\)", true, Chain{{R"(C:\)"}}},
      {R"(\\server\share\tools)", true, Chain{{R"(\\server\share\tools)", R"(\\server\share\)"}}},
      {R"(\\?\C:\tools)", true, std::nullopt},
      {R"(\\.\pipe\x)", true, std::nullopt},
      {R"(\\server)", true, std::nullopt},
      {R"(C:tools)", true, std::nullopt},
      {R"(\tools)", true, std::nullopt},
      {R"(tools\bin)", true, std::nullopt},
      {R"(C:\tools\..\Users\Public)", true, std::nullopt},
      {R"(C:\tools\.\bin)", true, std::nullopt},
      {"", true, std::nullopt},
      {"/usr/local/bin", false, Chain{{"/usr/local/bin", "/usr/local", "/usr", "/"}}},
      {"/opt//tools/", false, Chain{{"/opt/tools", "/opt", "/"}}},
      {"/", false, Chain{{"/"}}},
      {"bin", false, std::nullopt},
      {"./bin", false, std::nullopt},
      {"/home/u/../v/bin", false, std::nullopt},
      {R"(/a\b)", false, Chain{{R"(/a\b)", "/"}}},  // a backslash is part of a POSIX name
  };
  for (const auto& c : cases) EXPECT_EQ(toolFolderChain(c.folder, c.windows), c.chain) << c.folder;
}

}  // namespace
