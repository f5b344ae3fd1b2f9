// The scheduled repair's two task definitions, read back with a real XML
// parser (Boost.PropertyTree), and the store that registers them, against the
// stand-in of the Task Scheduler under a sandbox system drive.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <filesystem>
#include <sstream>

#include "installer/installed_program.hpp"
#include "installer/scheduled_tasks.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"
#include "support/sandbox.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using testing_sandbox::slurp;
using testing_sandbox::spit;

pt::ptree parsed(const std::string& xml) {
  pt::ptree tree;
  std::istringstream in(xml);
  pt::read_xml(in, tree);
  return tree.get_child("Task");
}

const std::string kCopy = "/C/Program Files (x86)/Kestrune/Ardentix.exe";
const std::string kCompanion = "/C/Program Files (x86)/Kestrune/ArdentixUser.exe";

TEST(TaskDefinitions, SayWhatRunsWhenAndAsWhom) {
  const auto machine = machineRepairTaskXml(kCopy);
  const auto user = userRepairTaskXml(kCompanion);
  ASSERT_TRUE(machine && user);
  const pt::ptree m = parsed(*machine);
  const pt::ptree u = parsed(*user);
  const struct {
    const pt::ptree& task;
    const char* path;
    std::string value;
  } cases[] = {
      {m, "<xmlattr>.xmlns", "http://schemas.microsoft.com/windows/2004/02/mit/task"},
      {m, "<xmlattr>.version", "1.2"},
      {m, "Principals.Principal.UserId", "S-1-5-18"},
      {m, "Principals.Principal.RunLevel", "HighestAvailable"},
      {m, "Triggers.BootTrigger.Delay", "PT10M"},
      {m, "Triggers.CalendarTrigger.RandomDelay", "PT1H"},
      {m, "Triggers.CalendarTrigger.ScheduleByDay.DaysInterval", "1"},
      {m, "Settings.RunOnlyIfNetworkAvailable", "true"},
      {m, "Settings.ExecutionTimeLimit", "PT30M"},
      {m, "Actions.Exec.Command", kCopy},
      {m, "Actions.Exec.Arguments", "/repair /quiet"},
      {m, "Actions.Exec.WorkingDirectory", "/C/Program Files (x86)/Kestrune"},
      {u, "Principals.Principal.GroupId", "S-1-5-32-545"},
      {u, "Principals.Principal.RunLevel", "LeastPrivilege"},
      {u, "Triggers.LogonTrigger.Delay", "PT1M"},
      {u, "Settings.RunOnlyIfNetworkAvailable", "false"},
      {u, "Settings.ExecutionTimeLimit", "PT10M"},
      {u, "Actions.Exec.Command", kCompanion},
      {u, "Actions.Exec.Arguments", "/repair"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.task.get<std::string>(c.path, "(missing)"), c.value) << c.path;
  for (const pt::ptree* t : {&m, &u}) {
    // Kind to the machine: one run at a time, on batteries too, never woken
    // for, late rather than never.
    EXPECT_EQ(t->get<std::string>("Settings.MultipleInstancesPolicy"), "IgnoreNew");
    EXPECT_EQ(t->get<std::string>("Settings.DisallowStartIfOnBatteries"), "false");
    EXPECT_EQ(t->get<std::string>("Settings.StopIfGoingOnBatteries"), "false");
    EXPECT_EQ(t->get<std::string>("Settings.WakeToRun"), "false");
    EXPECT_EQ(t->get<std::string>("Settings.StartWhenAvailable"), "true");
    EXPECT_EQ(t->get_child("Actions").count("Exec"), 1u);
    EXPECT_EQ(t->get_child("Principals").count("Principal"), 1u);
  }
  // The machine's task has exactly its two triggers; the users' one
  // sign-in trigger for whoever signs in, as that user.
  EXPECT_EQ(m.get_child("Triggers").size(), 2u);
  EXPECT_EQ(u.get_child("Triggers").size(), 1u);
  EXPECT_FALSE(u.get_child_optional("Triggers.LogonTrigger.UserId"));
  EXPECT_FALSE(u.get_child_optional("Principals.Principal.UserId"));
  EXPECT_FALSE(m.get_child_optional("Principals.Principal.GroupId"));
}

// Whatever a folder's name holds reaches the parser as the same text; what
// XML cannot carry gives no definition at all.
TEST(TaskDefinitions, EscapeWhatGoesIn) {
  for (const std::string folder : {"/C/A & B <x> \"q\" 'a'", "/C/&amp;", "/C/]]>", "/C/\xd7\xa7\xd7\xa1\xd7\x98"}) {
    SCOPED_TRACE(folder);
    const std::string program = folder + "/Ardentix.exe";
    const auto xml = machineRepairTaskXml(program);
    ASSERT_TRUE(xml);
    EXPECT_EQ(parsed(*xml).get<std::string>("Actions.Exec.Command"), program);
    EXPECT_EQ(parsed(*xml).get<std::string>("Actions.Exec.WorkingDirectory"), folder);
    EXPECT_EQ(summarizeTask(*xml)->command, program);
  }
  for (const std::string& bad : {std::string("/C/a\nb/Ardentix.exe"), std::string("/C/a\x01/Ardentix.exe"),
                                 std::string("/C/a\0b/Ardentix.exe", 19)}) {
    EXPECT_FALSE(machineRepairTaskXml(bad));
    EXPECT_FALSE(userRepairTaskXml(bad));
  }
}

// A summary reads the scheduler's own rendering as ours (its declaration,
// its layout); the stamp tells one definition from another.
TEST(TaskDefinitions, ASummaryTellsDefinitionsApart) {
  const std::string ours = *machineRepairTaskXml(kCopy);
  std::string rendered = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + ours;
  for (std::size_t at = rendered.find("><"); at != std::string::npos; at = rendered.find("><", at + 4))
    rendered.replace(at, 2, ">\r\n  <");
  EXPECT_EQ(summarizeTask(rendered), summarizeTask(ours));
  const auto summary = summarizeTask(ours);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->stamp.size(), 8u);
  EXPECT_NE(summarizeTask(*machineRepairTaskXml(kCompanion))->stamp, summary->stamp);
  EXPECT_NE(summarizeTask(*userRepairTaskXml(kCopy))->stamp, summary->stamp);
  for (const std::string broken : {"", "<Task>", "<Other/>", "not xml"}) EXPECT_FALSE(summarizeTask(broken)) << broken;
}

class ScheduledRepair : public ::testing::Test {
 protected:
  ScheduledRepair() {
    spit(copy, "the copy");
    spit(companion, "the companion");
  }
  fs::path taskFile(const char* name) const { return box.drive / "Tasks" / "Kestrune" / (std::string(name) + ".xml"); }

  testing_sandbox::Sandbox box;
  testing_env::ScopedEnv drive{"SystemDrive", box.drive.string()};
  StatusRecord record{nullptr};
  ::Run run{record, box.drive.string() + "/"};
  const fs::path copy = installedCopyPath(run.programFilesX86);
  const fs::path companion = installedCompanionPath(run.programFilesX86);
};

TEST_F(ScheduledRepair, RegistersBothOnceAndRemovesOnlyOurs) {
  EXPECT_EQ(scheduledRepairStore.checkTrust(run), StoreState::notTrusted);
  EXPECT_EQ(scheduledRepairStore.removeOurs(run), RemoveOutcome::nothingOfOurs);
  ASSERT_EQ(scheduledRepairStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(record.snapshot().Log, std::vector<std::string>{"scheduled repair install certificate"});
  EXPECT_EQ(slurp(taskFile(kMachineRepairTask)), *machineRepairTaskXml(copy.string()));
  EXPECT_EQ(slurp(taskFile(kUserRepairTask)), *userRepairTaskXml(companion.string()));
  EXPECT_EQ(scheduledRepairStore.checkTrust(run), StoreState::trusted);

  // The same definition in another layout is not written again; an older
  // definition of ours (another stamp) is.
  const std::string relaidOut = "<?xml version=\"1.0\"?>\n" + slurp(taskFile(kMachineRepairTask));
  spit(taskFile(kMachineRepairTask), relaidOut);
  std::string older = slurp(taskFile(kUserRepairTask));
  older.replace(older.find("<Version>") + 9, 8, "00000000");
  spit(taskFile(kUserRepairTask), older);
  ASSERT_EQ(scheduledRepairStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(slurp(taskFile(kMachineRepairTask)), relaidOut);
  EXPECT_EQ(slurp(taskFile(kUserRepairTask)), *userRepairTaskXml(companion.string()));

  EXPECT_EQ(scheduledRepairStore.removeOurs(run), RemoveOutcome::removed);
  EXPECT_FALSE(fs::exists(box.drive / "Tasks" / "Kestrune"));
  EXPECT_EQ(scheduledRepairStore.checkTrust(run), StoreState::notTrusted);
}

// A task of our name that starts another program is someone else's: the check
// says so, the removal leaves it (and the folder it is in) and deletes ours.
TEST_F(ScheduledRepair, ATaskNamingAnotherProgramIsLeft) {
  ASSERT_EQ(scheduledRepairStore.install(run).kind, StoreOutcome::Kind::done);
  const std::string others = *userRepairTaskXml((box.root / "elsewhere" / "ArdentixUser.exe").string());
  spit(taskFile(kUserRepairTask), others);
  EXPECT_EQ(scheduledRepairStore.checkTrust(run), StoreState::othersInPlace);
  EXPECT_EQ(scheduledRepairStore.removeOurs(run), RemoveOutcome::changedSince);
  EXPECT_FALSE(fs::exists(taskFile(kMachineRepairTask)));
  EXPECT_EQ(slurp(taskFile(kUserRepairTask)), others);
  // What does not parse as a task is no task of ours either.
  spit(taskFile(kMachineRepairTask), "not a task");
  EXPECT_EQ(scheduledRepairStore.checkTrust(run), StoreState::othersInPlace);
  EXPECT_EQ(scheduledRepairStore.removeOurs(run), RemoveOutcome::changedSince);
  EXPECT_EQ(slurp(taskFile(kMachineRepairTask)), "not a task");
}

// No task names a copy that is not there (the program store could not
// place it): nothing is registered, and no line is written.
TEST_F(ScheduledRepair, NothingIsRegisteredWithoutTheCopies) {
  for (const fs::path& missing : {copy, companion}) {
    SCOPED_TRACE(missing.string());
    fs::remove(missing);
    EXPECT_EQ(scheduledRepairStore.install(run).kind, StoreOutcome::Kind::stopped);
    EXPECT_FALSE(fs::exists(box.drive / "Tasks"));
    EXPECT_TRUE(record.snapshot().Log.empty());
    spit(missing, "back");
  }
}

}  // namespace
