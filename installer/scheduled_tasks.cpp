#include "installer/scheduled_tasks.hpp"

#include <zlib.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdio>
#include <sstream>

#include "installer/paths.hpp"

std::optional<std::string> xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        out += c;
    }
  }
  return out;
}

namespace {

// What the two definitions differ in.
struct Definition {
  const char* description;
  std::string triggers;
  std::string principal;
  bool needsNetwork = false;
  const char* timeLimit;
  std::string program;
  const char* arguments;
};

constexpr const char* kStampPlaceholder = "@STAMP@";

// A digest of the definition, to tell at the next installation whether the
// registered one is the same (the scheduler gives back its own rendering of
// the XML, never our bytes).
std::string stampOf(const std::string& xml) {
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()));
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", crc);
  return text;
}

std::optional<std::string> taskXml(const Definition& d) {
  const auto program = xmlEscaped(d.program);
  // Windows' rules on every platform, so that a definition is the same
  // wherever it is made (the stand-in's paths have no backslash).
  const auto folder = xmlEscaped(parentPathWith('\\', d.program));
  const auto arguments = xmlEscaped(d.arguments);
  if (!program || !folder || !arguments) return std::nullopt;
  const char* network = d.needsNetwork ? "true" : "false";
  // Schema 1.2, which Windows 7 reads. A run on batteries is allowed and not
  // stopped when the power goes: a laptop that lives on its battery would
  // otherwise never be repaired, and a run takes seconds. It never wakes the
  // machine, one run at a time, below normal priority, within a time limit.
  std::string xml =
      std::string("<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">") +
      "<RegistrationInfo><Author>Kestrune</Author><Version>" + kStampPlaceholder + "</Version><Description>" +
      d.description + "</Description></RegistrationInfo>" + "<Triggers>" + d.triggers + "</Triggers>" + "<Principals>" +
      d.principal + "</Principals>" +
      "<Settings>"
      "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
      "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
      "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
      "<AllowHardTerminate>true</AllowHardTerminate>"
      "<StartWhenAvailable>true</StartWhenAvailable>"
      "<RunOnlyIfNetworkAvailable>" +
      network +
      "</RunOnlyIfNetworkAvailable>"
      "<IdleSettings><StopOnIdleEnd>false</StopOnIdleEnd><RestartOnIdle>false</RestartOnIdle></IdleSettings>"
      "<AllowStartOnDemand>true</AllowStartOnDemand>"
      "<Enabled>true</Enabled>"
      "<Hidden>false</Hidden>"
      "<RunOnlyIfIdle>false</RunOnlyIfIdle>"
      "<WakeToRun>false</WakeToRun>"
      "<ExecutionTimeLimit>" +
      d.timeLimit +
      "</ExecutionTimeLimit>"
      "<Priority>7</Priority>"
      "</Settings>"
      "<Actions Context=\"Author\"><Exec><Command>" +
      *program + "</Command><Arguments>" + *arguments + "</Arguments><WorkingDirectory>" + *folder +
      "</WorkingDirectory></Exec></Actions>"
      "</Task>";
  xml.replace(xml.find(kStampPlaceholder), std::char_traits<char>::length(kStampPlaceholder), stampOf(xml));
  return xml;
}

}  // namespace

std::optional<std::string> machineRepairTaskXml(const std::string& program) {
  return taskXml({
      "Puts the Kestrune CA back into every trust store of this computer where it is missing.",
      // At start-up a fixed delay (the boot trigger has no random one) keeps
      // the run out of the start-up rush; the daily run falls at a random
      // moment within the hour, so that a fleet does not ask the service at
      // once, and runs as soon as it can when the machine was off.
      "<BootTrigger><Enabled>true</Enabled><Delay>PT10M</Delay></BootTrigger>"
      "<CalendarTrigger><StartBoundary>2000-01-01T12:00:00</StartBoundary><Enabled>true</Enabled>"
      "<RandomDelay>PT1H</RandomDelay><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"
      "</CalendarTrigger>",
      std::string("<Principal id=\"Author\"><UserId>") + kSystemSid +
          "</UserId><RunLevel>HighestAvailable</RunLevel></Principal>",
      /*needsNetwork=*/true,
      "PT30M",
      program,
      kMachineRepairArguments,
  });
}

std::optional<std::string> userRepairTaskXml(const std::string& companion) {
  return taskXml({
      "Puts the Kestrune CA back into the trust stores of the user who signs in where it is missing.",
      // Any user's sign-in (no UserId), a minute after it, out of its way.
      "<LogonTrigger><Enabled>true</Enabled><Delay>PT1M</Delay></LogonTrigger>",
      std::string("<Principal id=\"Author\"><GroupId>") + kUsersGroupSid +
          "</GroupId><RunLevel>LeastPrivilege</RunLevel></Principal>",
      // The companion works from the CA files on the disk.
      /*needsNetwork=*/false,
      "PT10M",
      companion,
      kUserRepairArguments,
  });
}

std::optional<TaskSummary> summarizeTask(std::string_view xml) {
  namespace pt = boost::property_tree;
  pt::ptree tree;
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);  // a file's byte order mark
  try {
    std::istringstream in{std::string(xml)};
    pt::read_xml(in, tree);
  } catch (const pt::ptree_error&) {
    return std::nullopt;
  }
  const auto task = tree.get_child_optional("Task");
  if (!task) return std::nullopt;
  TaskSummary s;
  s.command = task->get("Actions.Exec.Command", "");
  s.arguments = task->get("Actions.Exec.Arguments", "");
  s.userId = task->get("Principals.Principal.UserId", "");
  s.groupId = task->get("Principals.Principal.GroupId", "");
  s.stamp = task->get("RegistrationInfo.Version", "");
  return s;
}
