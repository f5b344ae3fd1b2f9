// Whether a CA folder's or file's owner and DACL leave it to the machine's
// administrators alone, what is done with what stands at a folder's path, the
// POSIX stand-in's rights in the same form, and which profile entries get a
// file.
// The descriptors are the ones a Windows machine shows: ProgramData's
// inheritance, a folder a standard user made, our own.
#include <gtest/gtest.h>

#include "installer/folder_rights.hpp"
#include "support/sddl.hpp"

namespace {

using Kind = AccessEntry::Kind;

constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr std::uint32_t kFullControl = 0x1f01ff;
constexpr std::uint32_t kReadExecute = 0x1200a9;
constexpr std::uint8_t kOici = kObjectInherit | kContainerInherit;

AccessEntry allow(const char* sid, std::uint32_t mask, std::uint8_t inheritance = kOici, bool inherited = false) {
  return {Kind::allow, sid, mask, inherited, inheritance};
}

// What kCaFolderSddl stands for.
SecurityDescription ours() {
  return {kSidAdministrators,
          true,
          true,
          {allow(kSidSystem, kFullControl), allow(kSidAdministrators, kFullControl), allow(kUsers, kReadExecute)}};
}

// A folder made under ProgramData with default rights: ProgramData's
// inheritable entries, among them Users' right to create files and folders
// (0x116: add file, add subfolder, write extended attributes and attributes)
// and full control for whoever creates something inside.
SecurityDescription inheritedFromProgramData(const std::string& owner) {
  return {owner,
          true,
          false,
          {allow(kSidSystem, kFullControl, kOici, true), allow(kSidAdministrators, kFullControl, kOici, true),
           allow(kCreatorOwner, kFullControl, kOici | kInheritOnly, true), allow(kUsers, kReadExecute, kOici, true),
           allow(kUsers, 0x116, kContainerInherit, true)}};
}

template <class Change>
SecurityDescription oursWith(Change change) {
  SecurityDescription d = ours();
  change(d);
  return d;
}

TEST(FolderRights, FoldersAndFilesOverATableOfDescriptors) {
  struct Case {
    const char* name;
    SecurityDescription d;
    bool folder;  // acceptable for a CA folder
    bool file;    // acceptable for a CA file
  } cases[] = {
      {"our own descriptor", ours(), true, true},
      {"owner SYSTEM", oursWith([](auto& d) { d.owner = kSidSystem; }), true, true},
      {"owner TrustedInstaller", oursWith([](auto& d) { d.owner = kSidTrustedInstaller; }), true, true},
      {"owner a standard user", oursWith([](auto& d) { d.owner = kUser; }), false, false},
      {"owner Users", oursWith([](auto& d) { d.owner = kUsers; }), false, false},
      {"no owner", oursWith([](auto& d) { d.owner.clear(); }), false, false},
      {"a user made it under ProgramData", inheritedFromProgramData(kUser), false, false},
      // What the program made before it kept rights of its own: the folder lets
      // Users add files; a file in it inherits only what files get (below).
      {"Administrators made it under ProgramData", inheritedFromProgramData(kSidAdministrators), false, false},
      {"a file in such a folder",
       {kSidAdministrators,
        true,
        false,
        {allow(kSidSystem, kFullControl, 0, true), allow(kSidAdministrators, kFullControl, 0, true),
         allow(kUsers, kReadExecute, 0, true)}},
       false,
       true},
      {"not protected, nothing inherited", oursWith([](auto& d) { d.isProtected = false; }), false, true},
      {"explicit Everyone write",
       oursWith([](auto& d) { d.entries.push_back(allow(kEveryone, 0x2 /* FILE_WRITE_DATA */, 0)); }), false, false},
      {"Authenticated Users modify",
       oursWith([](auto& d) { d.entries.push_back(allow(kAuthenticatedUsers, 0x1301bf)); }), false, false},
      {"Users may only append", oursWith([](auto& d) { d.entries[2].mask |= 0x4; }), false, false},
      {"Users may change the DACL", oursWith([](auto& d) { d.entries[2].mask |= 0x40000; }), false, false},
      {"Users may delete", oursWith([](auto& d) { d.entries[2].mask |= 0x10000; }), false, false},
      {"Users GENERIC_WRITE", oursWith([](auto& d) { d.entries[2].mask = 0x40000000; }), false, false},
      {"Users GENERIC_READ | GENERIC_EXECUTE", oursWith([](auto& d) { d.entries[2].mask = 0xa0000000; }), true, true},
      {"Everyone read and execute", oursWith([](auto& d) { d.entries.push_back(allow(kEveryone, kReadExecute)); }),
       true, true},
      {"CREATOR OWNER full control for what is made inside",
       oursWith([](auto& d) { d.entries.push_back(allow(kCreatorOwner, kFullControl, kOici | kInheritOnly)); }), false,
       false},
      {"a deny entry", oursWith([](auto& d) {
         d.entries.insert(d.entries.begin(), {Kind::deny, kUsers, 0x1, false, kOici});
       }),
       false, true},
      {"an entry of another kind", oursWith([](auto& d) {
         d.entries.push_back({Kind::other, "?", kFullControl, false, 0});
       }),
       false, false},
      {"NULL DACL", oursWith([](auto& d) {
         d.hasDacl = false;
         d.entries.clear();
       }),
       false, false},
      {"empty DACL: no one but the owner", oursWith([](auto& d) { d.entries.clear(); }), true, true},
      {"full control for Administrators alone",
       oursWith([](auto& d) { d.entries = {allow(kSidAdministrators, kFullControl)}; }), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict folder = judgeFolderRights(c.d);
    Verdict file = judgeFileRights(c.d);
    EXPECT_EQ(folder.acceptable, c.folder) << folder.reason;
    EXPECT_EQ(file.acceptable, c.file) << file.reason;
    // A refusal says why; an acceptance says nothing.
    EXPECT_EQ(folder.reason.empty(), folder.acceptable);
    EXPECT_EQ(file.reason.empty(), file.acceptable);
  }
}

TEST(FolderRights, ReasonsNameTheOffender) {
  EXPECT_NE(judgeFolderRights(oursWith([](auto& d) { d.owner = kUser; })).reason.find(kUser), std::string::npos);
  Verdict v = judgeFolderRights(oursWith([](auto& d) { d.entries.push_back(allow(kEveryone, 0x2, 0)); }));
  EXPECT_NE(v.reason.find(kEveryone), std::string::npos) << v.reason;
  EXPECT_NE(v.reason.find("0x2"), std::string::npos) << v.reason;
}

// One row per thing found at a folder's path: what an installation does with
// it, and whether the removal and the check (and the judgement of a folder
// just made) take it as ours. Rights are never reset in place: anything that
// is not ours is renamed aside.
TEST(FolderRights, WhatIsDoneWithWhatStandsAtAFolderPath) {
  using A = FolderPlan::Action;
  struct Case {
    const char* name;
    FolderFacts facts;
    A install;
    bool ours;  // the removal reads and deletes through it
  } cases[] = {
      {"nothing", {false, false, false, {}}, A::create, false},
      {"our folder", {true, true, false, ours()}, A::keep, true},
      {"a user's folder", {true, true, false, inheritedFromProgramData(kUser)}, A::moveAside, false},
      {"a folder with default rights",
       {true, true, false, inheritedFromProgramData(kSidAdministrators)},
       A::moveAside,
       false},
      {"our owner, Users may write",
       {true, true, false, oursWith([](auto& d) { d.entries[2].mask |= 0x2; })},
       A::moveAside,
       false},
      // A link is never judged by what it points to, nor acted on through.
      {"a junction, rights unread", {true, true, true, {}}, A::moveAside, false},
      {"a junction to a folder with our rights", {true, true, true, ours()}, A::moveAside, false},
      {"a symbolic link to a file", {true, false, true, {}}, A::moveAside, false},
      {"a file", {true, false, false, ours()}, A::moveAside, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderPlan plan = planFolder(c.facts);
    EXPECT_EQ(plan.action, c.install) << actionName(plan.action);
    EXPECT_EQ(plan.reason.empty(), plan.action != A::moveAside) << plan.reason;
    Verdict v = judgeFolder(c.facts);
    EXPECT_EQ(v.acceptable, c.ours) << v.reason;
    EXPECT_EQ(v.reason.empty(), v.acceptable);
  }
}

// ---- the descriptors Windows really has ----------------------------------
// Program Files (x86) and ProgramData as Windows 10 and 11 ship them (the
// Sddl of Get-Acl on a fresh installation; icacls shows the same entries:
// TrustedInstaller full control, SYSTEM and Administrators modify and full
// control of what is made inside, Users and both kinds of app packages read
// and execute, CREATOR OWNER full control of what they create inside; under
// ProgramData, Users may also create folders and append (CI 0x100116: add
// file, add subfolder, write attributes and extended attributes)).
constexpr const char* kProgramFilesX86Sddl =
    "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    "G:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    "D:PAI(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    "(A;CIIO;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    "(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
    "(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)(A;;0x1200a9;;;S-1-15-2-2)(A;OICIIO;GXGR;;;S-1-15-2-2)";
constexpr const char* kProgramDataSddl =
    "O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x100116;;;BU)";

// The folder msiexec makes for the package under Program Files (x86), as
// SYSTEM, with no descriptor of its own: derived by hand from the entries
// above by Windows' inheritance rules (each marked inherited; generic rights
// mapped to the file rights for the folder itself, with an inherit-only copy
// for what is made inside; CREATOR OWNER's entry becomes the owner's, SYSTEM
// here, plus its inherit-only copy), as icacls shows such a folder: "(I)(F)"
// and "(I)(OI)(CI)(IO)(F)" for SYSTEM, "(I)(RX)" and "(I)(OI)(CI)(IO)(GR,GE)"
// for Users, "CREATOR OWNER:(I)(OI)(CI)(IO)(F)".
constexpr const char* kPackageFolderSddl =
    "O:SYG:SYD:AI(A;ID;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    "(A;CIIOID;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    "(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)"
    "(A;ID;FA;;;SY)(A;OICIIOID;GA;;;CO)(A;ID;0x1200a9;;;AC)(A;OICIIOID;GXGR;;;AC)(A;ID;0x1200a9;;;S-1-15-2-2)"
    "(A;OICIIOID;GXGR;;;S-1-15-2-2)";

// A standard user's own folder in their profile: theirs, full control for
// them.
constexpr const char* kUserFolderSddl =
    "O:S-1-5-21-1004336348-1177238915-682003330-1001G:S-1-5-21-1004336348-1177238915-682003330-513"
    "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)";

std::string entriesText(const SecurityDescription& d) {
  std::string out = d.owner + (d.isProtected ? " P" : " -");
  for (const auto& e : d.entries)
    out += " (" + std::to_string(static_cast<int>(e.kind)) + ";" + e.sid + ";" + std::to_string(e.mask) + ";" +
           std::to_string(e.inheritance) + (e.inherited ? ";ID)" : ")");
  return out;
}

// The hand-made descriptor of the package's folder is what the inheritance
// rules give, for the owner the creator's token names.
TEST(FolderRightsOnWindowsDescriptors, ThePackageFolderIsWhatProgramFilesHandsDown) {
  const SecurityDescription parent = testing_sddl::parse(kProgramFilesX86Sddl);
  EXPECT_EQ(entriesText(testing_sddl::inheritedByNewFolder(parent, kSidSystem)),
            entriesText(testing_sddl::parse(kPackageFolderSddl)));
  // Nothing Program Files (x86) keeps for itself alone reaches the folder:
  // SYSTEM's and Administrators' 0x1301bf there are not inherited.
  for (const auto& e : testing_sddl::parse(kPackageFolderSddl).entries) EXPECT_NE(e.mask, 0x1301bfu) << e.sid;
}

// Each descriptor under both rules: the CA folders' (a protected DACL of our
// own) and the package's folder's (what Program Files hands down, judged by
// what it grants).
TEST(FolderRightsOnWindowsDescriptors, EachRuleOnWhatWindowsMakes) {
  using testing_sddl::inheritedByNewFolder;
  using testing_sddl::parse;
  const SecurityDescription programFiles = parse(kProgramFilesX86Sddl);
  const SecurityDescription programData = parse(kProgramDataSddl);
  // An administrator who let Users change what is under Program Files
  // (x86): the package's folder inherits it.
  SecurityDescription looseProgramFiles = programFiles;
  looseProgramFiles.entries.push_back(allow(kUsers, 0x1301bf, kOici));
  struct Case {
    const char* name;
    SecurityDescription d;
    bool ours;     // a CA folder
    bool package;  // the package's program folder
  } cases[] = {
      {"our own descriptor (kCaFolderSddl)", parse(kCaFolderSddl), true, true},
      {"Program Files (x86) as Windows ships it", programFiles, false, true},
      {"the folder msiexec made under it as SYSTEM", parse(kPackageFolderSddl), false, true},
      {"the same made by an elevated administrator (owner Administrators)",
       inheritedByNewFolder(programFiles, kSidAdministrators), false, true},
      {"the same with an explicit entry letting Users write", oursWith([&](auto& d) {
         d = parse(kPackageFolderSddl);
         d.entries.push_back(allow(kUsers, 0x2, 0));
       }),
       false, false},
      {"the same with a deny entry", oursWith([&](auto& d) {
         d = parse(kPackageFolderSddl);
         d.entries.insert(d.entries.begin(), {Kind::deny, kUsers, 0x1, false, 0});
       }),
       false, false},
      {"the same under a Program Files (x86) that lets Users modify",
       inheritedByNewFolder(looseProgramFiles, kSidSystem), false, false},
      {"ProgramData as Windows ships it", programData, false, false},
      {"a folder Administrators made under ProgramData", inheritedByNewFolder(programData, kSidAdministrators), false,
       false},
      {"a folder a user made under ProgramData", inheritedByNewFolder(programData, kUser), false, false},
      {"a user's folder", parse(kUserFolderSddl), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict ours = judgeFolderRights(c.d);
    const Verdict package = judgePackageFolderRights(c.d);
    EXPECT_EQ(ours.acceptable, c.ours) << ours.reason << "\n" << entriesText(c.d);
    EXPECT_EQ(package.acceptable, c.package) << package.reason << "\n" << entriesText(c.d);
    EXPECT_EQ(package.reason.empty(), package.acceptable);
    // The package's rule only ever accepts more.
    if (ours.acceptable) {
      EXPECT_TRUE(package.acceptable);
    }
    // What is done with the folder found at the program folder's path.
    const FolderFacts found{true, true, false, c.d};
    EXPECT_EQ(planFolder(found, FolderRule::package).action,
              c.package ? FolderPlan::Action::keep : FolderPlan::Action::moveAside);
    EXPECT_EQ(planFolder(found).action, c.ours ? FolderPlan::Action::keep : FolderPlan::Action::moveAside);
  }
  // Users' right to create and append under ProgramData is what the package's
  // rule names.
  const Verdict v = judgePackageFolderRights(inheritedByNewFolder(programData, kSidAdministrators));
  EXPECT_NE(v.reason.find(kUsers), std::string::npos) << v.reason;
  EXPECT_NE(v.reason.find("0x100116"), std::string::npos) << v.reason;
  // A link is never the package's folder, whatever it points to.
  EXPECT_FALSE(judgeFolder({true, true, true, parse(kPackageFolderSddl)}, FolderRule::package).acceptable);
}

TEST(FolderRights, AsideNamesStayInTheFolderAndDiffer) {
  EXPECT_EQ(asideName("CA", 0x1f), "CA.aside-1f");
  EXPECT_EQ(asideName("kestrune-ca-list.crt", 0xffffffffffffffffull), "kestrune-ca-list.crt.aside-ffffffffffffffff");
  EXPECT_NE(asideName("Kestrune", 1), asideName("Kestrune", 2));
  EXPECT_EQ(asideName("Kestrune", 7).find_first_of("/\\"), std::string::npos);
}

// The POSIX stand-in's ownership and modes, judged by the same rules.
TEST(FolderRights, PosixStandInRightsAsFoldersAndFiles) {
  constexpr unsigned kRoot = 0;
  constexpr unsigned kNobody = 65534;
  struct Case {
    const char* name;
    unsigned owner;
    unsigned mode;
    bool ours;
  } cases[] = {
      {"ours, 0755", kRoot, 0755, true},
      {"ours, 0700", kRoot, 0700, true},
      {"ours, 0644 (a file)", kRoot, 0644, true},
      {"ours, group may write", kRoot, 0775, false},
      {"ours, others may write", kRoot, 0757, false},
      {"ours, world-writable with sticky bit", kRoot, 01777, false},
      {"another uid, 0755", kNobody, 0755, false},
      {"another uid, 0700", kNobody, 0700, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecurityDescription d = posixStandInRights(c.owner, kRoot, c.mode);
    EXPECT_EQ(judgeFolderRights(d).acceptable, c.ours) << judgeFolderRights(d).reason;
    EXPECT_EQ(judgeFileRights(d).acceptable, c.ours) << judgeFileRights(d).reason;
    FolderFacts facts{true, true, false, d};
    EXPECT_EQ(planFolder(facts).action, c.ours ? FolderPlan::Action::keep : FolderPlan::Action::moveAside);
  }
  // The running uid counts, whatever it is, and so does root, as SYSTEM and
  // Administrators do for a program of any account on Windows; any other uid
  // does not.
  EXPECT_TRUE(judgeFolderRights(posixStandInRights(1000, 1000, 0755)).acceptable);
  EXPECT_TRUE(judgeFolderRights(posixStandInRights(0, 1000, 0755)).acceptable);
  EXPECT_FALSE(judgeFolderRights(posixStandInRights(1001, 1000, 0755)).acceptable);
  EXPECT_FALSE(judgeFolderRights(posixStandInRights(0, 1000, 0775)).acceptable);
}

TEST(FolderRights, ProfileEntriesThatAreLinksGetNothing) {
  struct Case {
    const char* name;
    bool isFolder;
    bool isLink;
    ProfileEntry plan;
  } cases[] = {
      {"a folder", true, false, ProfileEntry::write},
      {"a junction (a folder that is a reparse point)", true, true, ProfileEntry::skip},
      {"a symbolic link to a folder", true, true, ProfileEntry::skip},
      {"a symbolic link, dangling", false, true, ProfileEntry::skip},
      {"a file", false, false, ProfileEntry::skip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planProfileEntry(c.isFolder, c.isLink), c.plan);
  }
}

TEST(FolderRights, FilesWithLinksOrForeignRightsAreNotTrusted) {
  SecurityDescription inherited = ours();
  for (auto& e : inherited.entries) e = allow(e.sid.c_str(), e.mask, 0, true);
  struct Case {
    const char* name;
    FileFacts facts;
    bool trusted;
  } cases[] = {
      {"written by the program", {true, false, 1, inherited}, true},
      {"a second name (hard link)", {true, false, 2, inherited}, false},
      {"a symbolic link", {true, true, 1, inherited}, false},
      {"a folder", {false, false, 1, inherited}, false},
      {"owned by a user", {true, false, 1, oursWith([](auto& d) { d.owner = kUser; })}, false},
      {"Users may write",
       {true, false, 1, oursWith([](auto& d) { d.entries.push_back(allow(kUsers, 0x2, 0)); })},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = judgeFile(c.facts);
    EXPECT_EQ(v.acceptable, c.trusted) << v.reason;
  }
}

}  // namespace
