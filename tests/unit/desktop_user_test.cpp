// Who the per-user stores are for: the stand-in's choice from the process's
// ids and the variables sudo and pkexec set, and Windows' choice from the
// shell's token.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "installer/desktop_user.hpp"
#include "support/scoped_env.hpp"

namespace {

using Kind = DesktopUser::Kind;

struct PosixCase {
  const char* what;
  unsigned effectiveUid;
  unsigned realUid;
  const char* sudoUid;
  const char* pkexecUid;
  Kind kind;
  unsigned uid;  // for Kind::other
};

TEST(DesktopUserChoice, PosixStandIn) {
  const PosixCase cases[] = {
      {"sudo from a user", 0, 0, "1001", nullptr, Kind::other, 1001},
      {"pkexec from a user", 0, 0, nullptr, "1002", Kind::other, 1002},
      {"pkexec inside a sudo session: pkexec asked last", 0, 0, "1001", "1002", Kind::other, 1002},
      {"setuid root from a user", 0, 1003, nullptr, nullptr, Kind::other, 1003},
      {"root itself", 0, 0, nullptr, nullptr, Kind::thisAccount, 0},
      {"sudo from root", 0, 0, "0", nullptr, Kind::thisAccount, 0},
      {"not elevated: nothing to shed", 1004, 1004, "1001", nullptr, Kind::thisAccount, 1004},
      {"a value that is no number", 0, 0, "1001x", nullptr, Kind::none, 0},
      {"an empty value", 0, 0, "", nullptr, Kind::none, 0},
      {"a negative value", 0, 0, "-1", nullptr, Kind::none, 0},
      {"the id that names nobody", 0, 0, "4294967295", nullptr, Kind::none, 0},
      {"past 32 bits", 0, 0, "99999999999", nullptr, Kind::none, 0},
  };
  for (const PosixCase& c : cases) {
    const PosixDesktopChoice choice = choosePosixDesktopUser(c.effectiveUid, c.realUid, c.sudoUid, c.pkexecUid);
    EXPECT_EQ(choice.kind, c.kind) << c.what;
    if (c.kind == Kind::other) {
      EXPECT_EQ(choice.uid, c.uid) << c.what;
    }
    if (c.kind == Kind::none) {
      EXPECT_FALSE(choice.why.empty()) << c.what;
    }
  }
}

TEST(DesktopUserChoice, Windows) {
  EXPECT_EQ(chooseWindowsDesktopUser(false, false), Kind::none);  // no shell: a deployment tool's run
  EXPECT_EQ(chooseWindowsDesktopUser(false, true), Kind::none);
  EXPECT_EQ(chooseWindowsDesktopUser(true, true), Kind::thisAccount);  // an administrator for himself
  EXPECT_EQ(chooseWindowsDesktopUser(true, false), Kind::other);       // a standard user, elevated by another
}

// Nobody at the desktop: no tool runs and no profile is named.
TEST(DesktopUserChoice, NobodyRunsNothing) {
  const DesktopUser nobody = DesktopUser::nobody("no shell");
  EXPECT_EQ(localAppDataOf(nobody), "");
  auto ran = runCommandAs(nobody, "git", {"--version"});
  EXPECT_FALSE(ran);
  EXPECT_EQ(ran.value, "");
  ActingAs acting(nobody);
  EXPECT_FALSE(acting.ok());
}

// The stand-in's scopes that act as the desktop user nest: each gives back
// the file-system ids it found, so the end of an inner one leaves the outer
// one's user in place, never root's ids, and the outermost gives back root's.
TEST(ActingAs, NestedScopesGiveBackTheIdsTheyFound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the elevated program runs";
  testing_env::ScopedEnv sudo("SUDO_UID", "65534");
  testing_env::ScopedEnv pkexec("PKEXEC_UID", std::nullopt);
  const DesktopUser user = findDesktopUser();
  ASSERT_EQ(user.kind, Kind::other) << user.name;
  // setfsuid and setfsgid with -1 change nothing and answer the current id.
  auto ids = [] {
    return std::make_pair(static_cast<long>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))),
                          static_cast<long>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))));
  };
  const auto root = ids();
  ASSERT_EQ(root.first, 0);
  {
    ActingAs outer(user);
    ASSERT_TRUE(outer.ok());
    const auto theirs = ids();
    EXPECT_EQ(theirs.first, 65534);
    {
      ActingAs inner(user);
      ASSERT_TRUE(inner.ok());
      EXPECT_EQ(ids(), theirs);
    }
    EXPECT_EQ(ids(), theirs);
    {
      ActingAs same(DesktopUser::thisAccount());
      EXPECT_TRUE(same.ok());
    }
    EXPECT_EQ(ids(), theirs);
  }
  EXPECT_EQ(ids(), root);
}

}  // namespace
