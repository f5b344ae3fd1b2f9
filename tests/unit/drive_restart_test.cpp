// Which Google Drive clients the Drive step ends and which one it starts
// again as the desktop user, from a process listing.
#include <gtest/gtest.h>

#include "installer/drive_restart.hpp"

namespace {

constexpr std::uint32_t kOurs = 1;
constexpr std::uint32_t kOther = 2;

Win32_Process client(std::uint32_t id, std::uint32_t session, const std::string& path) {
  return {"googledrivesync.exe", path, id, session};
}

const std::string kUserClient = "C:\\Users\\u\\AppData\\Local\\Google\\Drive\\googledrivesync.exe";
const std::string kProgramClient = "C:\\Program Files\\Google\\Drive\\googledrivesync.exe";
const std::string kOtherUserClient = "C:\\Users\\v\\Downloads\\googledrivesync.exe";

TEST(PlanDriveRestart, EndsOurSessionsClientsAndStartsTheLastListedAgain) {
  struct Case {
    const char* what;
    std::vector<Win32_Process> processes;
    std::vector<std::uint32_t> end;
    std::string start;
  } cases[] = {
      {"none running", {{"explorer.exe", "C:\\Windows\\explorer.exe", 4, kOurs}}, {}, ""},
      {"one of ours", {client(10, kOurs, kUserClient)}, {10}, kUserClient},
      {"another session's client is left alone", {client(20, kOther, kOtherUserClient)}, {}, ""},
      {"two of ours: both end, the last listed starts",
       {client(10, kOurs, kUserClient), client(11, kOurs, kProgramClient)},
       {10, 11},
       kProgramClient},
      {"the last listed overall is another session's: ours starts",
       {client(10, kOurs, kUserClient), client(20, kOther, kOtherUserClient)},
       {10},
       kUserClient},
      {"another session's first, ours after",
       {client(20, kOther, kOtherUserClient), client(10, kOurs, kProgramClient)},
       {10},
       kProgramClient},
      {"look-alike names are untouched",
       {{"GoogleDriveSync.exe", kUserClient, 30, kOurs},
        {"googledrivesync.exe.bak", kUserClient, 31, kOurs},
        {"googledrivesync", kUserClient, 32, kOurs},
        {" googledrivesync.exe", kUserClient, 33, kOurs}},
       {},
       ""},
      {"no path: ended, not started", {client(10, kOurs, "")}, {10}, ""},
      {"the last of ours has no path: both end, none starts",
       {client(10, kOurs, kUserClient), client(11, kOurs, "")},
       {10, 11},
       ""},
      {"a client whose session cannot be told is nobody's", {client(40, kUnknownSession, kUserClient)}, {}, ""},
      {"the path of a process of another session never starts in ours",
       {client(10, kOurs, ""), client(20, kOther, kOtherUserClient)},
       {10},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveRestart plan = planDriveRestart(c.processes, kOurs);
    EXPECT_EQ(plan.end, c.end);
    EXPECT_EQ(plan.startAsDesktopUser, c.start);
  }
}

TEST(PlanDriveRestart, OurSessionUnknownTouchesNothing) {
  std::vector<Win32_Process> all{client(10, kOurs, kUserClient), client(40, kUnknownSession, kUserClient)};
  DriveRestart plan = planDriveRestart(all, kUnknownSession);
  EXPECT_TRUE(plan.end.empty());
  EXPECT_EQ(plan.startAsDesktopUser, "");
}

}  // namespace
