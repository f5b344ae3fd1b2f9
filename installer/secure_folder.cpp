// secureFolder and openOurFolder (installer/folder_rights.hpp) over the
// platform primitives of installer/secure_folder.hpp: one loop, the same on
// Windows and in the POSIX stand-in, so that the stand-in's tests run the
// order the product runs.
#include "installer/secure_folder.hpp"

#include "installer/folder_rights.hpp"
#include "installer/installed_program.hpp"

namespace fp = folder_platform;

namespace {

// The facts of a held entry; its rights are read only for a folder that is
// no link (a link is never judged by what it points to).
FolderFacts factsOf(const fp::HeldEntry& entry) { return {true, entry.isFolder, entry.isLink, {}}; }

}  // namespace

SecuredFolder secureFolder(const std::string& path, FolderRule rule) {
  SecuredFolder out;
  FolderReport& report = out.report;
  report.path = path;
  auto fail = [&](std::string error) {
    report.error = std::move(error);
    out.hold.reset();
    return std::move(out);
  };
  std::string oursSddl;
  const Result<SecurityDescription> ours = fp::ourRights(oursSddl);
  if (!ours) return fail(ours.error + " " + path);
  const auto privileges = fp::raiseFolderPrivileges();

  // Three turns at most: what stands in the way is renamed aside once and the
  // folder made on the next turn; more means someone is racing the run.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string error;
    fp::HeldEntry entry;
    fp::Opened found = fp::openEntry(path, entry, error);
    if (found == fp::Opened::failed) return fail(error);
    bool made = false;
    if (found == fp::Opened::missing) {
      if (Status created = fp::createOurFolder(path, made); !created) return fail(created.error);
      if (!made) continue;  // someone else's meanwhile: looked at on the next turn
      found = fp::openEntry(path, entry, error);
      if (found == fp::Opened::missing) continue;  // gone meanwhile: made again
      if (found == fp::Opened::failed) return fail(error);
    }
    FolderFacts facts = factsOf(entry);
    if (made) {
      // What the path opened right after the create call is judged: a link
      // or a file there means it was replaced at once, and it is moved aside
      // on the next turn like anything else in the way.
      std::string sddl = oursSddl;
      facts.rights = ours.value;
      if (fp::kReadsBackMadeFolders && facts.isFolder && !facts.isLink)
        if (Status read = fp::readRights(entry, path, facts.rights, sddl); !read) return fail(read.error);
      if (!judgeFolder(facts).acceptable) continue;
      report.action = actionName(report.movedTo.empty() ? FolderPlan::Action::create : FolderPlan::Action::moveAside);
      report.applied = facts.rights;
      report.appliedSddl = sddl;
      out.hold = std::move(entry.hold);
      return out;
    }

    report.existed = true;
    if (facts.isFolder && !facts.isLink) {
      if (Status read = fp::readRights(entry, path, facts.rights, report.readSddl); !read) return fail(read.error);
      report.read = facts.rights;
    }
    const FolderPlan plan = planFolder(facts, rule);
    if (plan.action == FolderPlan::Action::keep) {
      report.action = actionName(plan.action);
      out.hold = std::move(entry.hold);
      return out;
    }
    // Someone's folder, a link or a file: renamed aside through the handle
    // that was judged, and the folder made anew on the next turn. Its maker's
    // handles go with it; its rights are never touched. Never the folder this
    // program runs from, whatever it is judged: its image would go with it.
    report.reason = plan.reason;
    report.wasLink = report.wasLink || facts.isLink;
    if (fp::holdsRunningImage(entry))
      return fail("not moved aside, the running program is in it (" + plan.reason + "): " + path);
    if (Status moved = fp::renameAside(entry, path, report.movedTo); !moved) return fail(moved.error);
  }
  return fail("the folder keeps being replaced: " + path);
}

SecuredFolder openOurFolder(const std::string& path) {
  SecuredFolder out;
  FolderReport& report = out.report;
  report.path = path;
  const auto privileges = fp::raiseFolderPrivileges();
  fp::HeldEntry entry;
  std::string error;
  const fp::Opened found = fp::openEntry(path, entry, error);
  if (found != fp::Opened::entry) {
    report.existed = found == fp::Opened::failed;
    report.error = error;
    report.reason = error;
    return out;
  }
  report.existed = true;
  report.wasLink = entry.isLink;
  FolderFacts facts = factsOf(entry);
  if (facts.isFolder && !facts.isLink) {
    if (Status read = fp::readRights(entry, path, facts.rights, report.readSddl); !read) {
      report.error = read.error;
      return out;
    }
    report.read = facts.rights;
  }
  const Verdict v = judgeFolder(facts);
  if (!v.acceptable) {
    report.reason = v.reason;
    report.error = v.reason + ": " + path;
    return out;
  }
  report.action = actionName(FolderPlan::Action::keep);
  out.hold = std::move(entry.hold);
  return out;
}
