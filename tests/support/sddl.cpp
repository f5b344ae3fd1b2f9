/*
 * Turns SDDL text into an owner, a protection flag and a list of DACL entries, and derives from
 * such a description what a new subfolder inherits. parse consumes a shrinking view from left to
 * right and hands each parenthesised entry to entryOf, which resolves rights through rightsOf and
 * the SID through sidOf. The whole text travels along with each piece so that refuse can quote it.
 * inheritedByNewFolder reads no text: it compares SIDs in their "S-1-..." form, so aliases have to
 * be resolved before it runs.
 */
#include "support/sddl.hpp"

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace testing_sddl {

namespace {

[[noreturn]] void refuse(const std::string& what, std::string_view sddl) {
  throw std::invalid_argument("SDDL: " + what + " in " + std::string(sddl));
}

// The aliases of sddl.h for the SIDs these tests meet.
std::string sidOf(std::string_view text, std::string_view sddl) {
  // WD names a SID here and a right in rightsOf, so the two tables cannot be merged.
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"SY", "S-1-5-18"}, {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},
      {"OW", "S-1-3-4"},  {"WD", "S-1-1-0"},      {"AU", "S-1-5-11"},     {"AC", "S-1-15-2-1"},   {"LS", "S-1-5-19"},
      {"NS", "S-1-5-20"}, {"IU", "S-1-5-4"},      {"PU", "S-1-5-32-547"}, {"BG", "S-1-5-32-546"},
  };
  if (text.rfind("S-1-", 0) == 0) return std::string(text);
  auto found = aliases.find(text);
  // refuse does not return, so `found` is valid below.
  if (found == aliases.end()) refuse("unknown SID alias " + std::string(text), sddl);
  return found->second;
}

std::uint32_t rightsOf(std::string_view text, std::string_view sddl) {
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
    return static_cast<std::uint32_t>(std::strtoul(std::string(text.substr(2)).c_str(), nullptr, 16));
  static const std::map<std::string, std::uint32_t, std::less<>> pairs = {
      {"GA", 0x10000000}, {"GX", 0x20000000}, {"GW", 0x40000000}, {"GR", 0x80000000},
      {"FA", 0x1f01ff},   {"FR", 0x120089},   {"FW", 0x120116},   {"FX", 0x1200a0},
      {"SD", 0x10000},    {"RC", 0x20000},    {"WD", 0x40000},    {"WO", 0x80000},
  };
  // Pairs are combined by OR: "FRFX" gives 0x120089 | 0x1200a0 = 0x1200a9. An empty field passes
  // and yields a mask of 0.
  if (text.size() % 2 != 0) refuse("rights " + std::string(text), sddl);
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto found = pairs.find(text.substr(i, 2));
    if (found == pairs.end()) refuse("unknown right " + std::string(text.substr(i, 2)), sddl);
    mask |= found->second;
  }
  return mask;
}

AccessEntry entryOf(std::string_view ace, std::string_view sddl) {
  std::string_view fields[6];
  for (int i = 0; i < 6; ++i) {
    const auto cut = ace.find(';');
    // The first five fields must end in a semicolon and the sixth must not hold one, so both too
    // few and too many are refused. "A;;FA;;;BA" splits into "A", "", "FA", "", "" and "BA".
    if ((cut == std::string_view::npos) != (i == 5)) refuse("an entry without six fields", sddl);
    fields[i] = ace.substr(0, cut);
    if (cut != std::string_view::npos) ace.remove_prefix(cut + 1);
  }
  AccessEntry e;
  // An entry of another kind still has its flags, rights and SID read below, so an unknown one
  // there throws too.
  e.kind = fields[0] == "A"   ? AccessEntry::Kind::allow
           : fields[0] == "D" ? AccessEntry::Kind::deny
                              : AccessEntry::Kind::other;
  static const std::map<std::string, std::uint8_t, std::less<>> flags = {
      {"OI", kObjectInherit}, {"CI", kContainerInherit}, {"NP", kNoPropagateInherit}, {"IO", kInheritOnly}};
  // With an odd length the last piece is a single letter, which matches no flag and is refused.
  for (std::size_t i = 0; i < fields[1].size(); i += 2) {
    const std::string_view flag = fields[1].substr(i, 2);
    if (flag == "ID")
      e.inherited = true;
    else if (auto found = flags.find(flag); found != flags.end())
      e.inheritance |= found->second;
    else
      refuse("unknown entry flag " + std::string(flag), sddl);
  }
  e.mask = rightsOf(fields[2], sddl);
  e.sid = sidOf(fields[5], sddl);
  return e;
}

// The mapping of generic rights for files and folders (FILE_GENERIC_*,
// FILE_ALL_ACCESS).
std::uint32_t mapGeneric(std::uint32_t mask) {
  // Drops the four generic bits, then adds the file rights each stands for; a mask without them
  // comes back unchanged.
  std::uint32_t mapped = mask & 0x0fffffffu;
  if (mask & 0x80000000u) mapped |= 0x120089;  // GENERIC_READ
  if (mask & 0x40000000u) mapped |= 0x120116;  // GENERIC_WRITE
  if (mask & 0x20000000u) mapped |= 0x1200a0;  // GENERIC_EXECUTE
  if (mask & 0x10000000u) mapped |= 0x1f01ff;  // GENERIC_ALL
  return mapped;
}

}  // namespace

SecurityDescription parse(std::string_view sddl) {
  SecurityDescription d;
  std::string_view rest = sddl;
  // Takes a section off the front of `rest`, or leaves it untouched when the prefix is absent. The
  // value ends before a section letter followed by a colon: in "O:BAG:SYD:" the owner is "BA",
  // because "G:" comes next.
  auto part = [&](std::string_view prefix) -> std::string_view {
    if (rest.rfind(prefix, 0) != 0) return {};
    rest.remove_prefix(prefix.size());
    std::size_t end = 0;
    while (end < rest.size() && !(end + 1 < rest.size() && rest[end + 1] == ':' &&
                                  (rest[end] == 'O' || rest[end] == 'G' || rest[end] == 'D' || rest[end] == 'S')))
      ++end;
    std::string_view value = rest.substr(0, end);
    rest.remove_prefix(end);
    return value;
  };
  if (auto owner = part("O:"); !owner.empty()) d.owner = sidOf(owner, sddl);
  (void)part("G:");
  if (rest.rfind("D:", 0) != 0) refuse("no DACL", sddl);
  rest.remove_prefix(2);
  // Without a parenthesis `open` is npos: `control` is then all that remains, and the entry list
  // stays empty, which is distinct from hasDacl being false.
  const auto open = rest.find('(');
  const std::string_view control = rest.substr(0, open);
  if (control == "NO_ACCESS_CONTROL") {
    d.hasDacl = false;
    return d;
  }
  d.isProtected = control.find('P') != std::string_view::npos;
  rest.remove_prefix(open == std::string_view::npos ? rest.size() : open);
  while (!rest.empty() && rest[0] == '(') {
    const auto close = rest.find(')');
    if (close == std::string_view::npos) refuse("an unclosed entry", sddl);
    d.entries.push_back(entryOf(rest.substr(1, close - 1), sddl));
    rest.remove_prefix(close + 1);
  }
  // A SACL may follow the entries and is left unread.
  if (!rest.empty() && rest.rfind("S:", 0) != 0) refuse("trailing text " + std::string(rest), sddl);
  return d;
}

SecurityDescription inheritedByNewFolder(const SecurityDescription& parent, const std::string& owner) {
  SecurityDescription child;
  child.owner = owner;
  child.isProtected = false;
  for (const AccessEntry& e : parent.entries) {
    const bool toFolders = (e.inheritance & kContainerInherit) != 0;
    const bool toFiles = (e.inheritance & kObjectInherit) != 0;
    const bool noFurther = (e.inheritance & kNoPropagateInherit) != 0;
    if (!toFolders) {
      // For the files inside only: the folder keeps it for them.
      if (toFiles && !noFurther) child.entries.push_back({e.kind, e.sid, e.mask, true, kObjectInherit | kInheritOnly});
      continue;
    }
    // Inherit-only is left out of `onward`, so an entry that only passed through the parent takes
    // effect on the child.
    const std::uint8_t onward = noFurther ? 0 : e.inheritance & (kObjectInherit | kContainerInherit);
    const bool creator = e.sid == "S-1-3-0";
    const bool generic = (e.mask & 0xf0000000u) != 0;
    if (onward != 0 && !creator && !generic) {
      child.entries.push_back({e.kind, e.sid, e.mask, true, onward});
      continue;
    }
    // Reached when nothing goes further or the entry must split. With owner S-1-5-18, a parent
    // entry (A;OICIIO;GA;;;CO) becomes S-1-5-18 with 0x1f01ff and no flags, then S-1-3-0 with
    // 0x10000000 unmapped and OI, CI and IO set, ready for the next level.
    child.entries.push_back({e.kind, creator ? owner : e.sid, mapGeneric(e.mask), true, 0});
    if (onward != 0)
      child.entries.push_back({e.kind, e.sid, e.mask, true, static_cast<std::uint8_t>(onward | kInheritOnly)});
  }
  return child;
}

}  // namespace testing_sddl
