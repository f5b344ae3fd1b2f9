#include "installer/status.hpp"

void StatusRecord::message(const std::string& line) {
  std::string debug;
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.Log.push_back(line);
    if (m_debugOutput == nullptr && !m_logSink) return;
    if (m_debugOutput != nullptr)
      debug = m_form == StatusOutput::record ? debugLine(m_info) : line.empty() ? std::string() : line + "\n";
    ticket = m_ticketsIssued++;
  }
  print(debug, line, ticket);
}

void StatusRecord::note(const std::string& text) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_debugOutput == nullptr && !m_logSink) return;
    ticket = m_ticketsIssued++;
  }
  print(m_form == StatusOutput::record ? text + "\n" : std::string(), "debug: " + text, ticket);
}

void StatusRecord::print(const std::string& output, const std::string& logLine, std::uint64_t ticket) {
  std::unique_lock<std::mutex> print(m_printLock);
  m_printTurn.wait(print, [&] { return m_ticketsPrinted == ticket; });
  if (m_debugOutput != nullptr && !output.empty()) {
    std::fwrite(output.data(), 1, output.size(), m_debugOutput);  // a failed write is ignored
    std::fflush(m_debugOutput);
  }
  if (m_logSink) m_logSink(logLine);
  ++m_ticketsPrinted;
  m_printTurn.notify_all();
}

void StatusRecord::setError(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_info.Error = text;
}

void StatusRecord::setFailedStores(std::vector<std::string> stores) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_info.Error = kErrorRemove;
  m_info.Failed = std::move(stores);
}

void StatusRecord::setRestartNeeded() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_info.RestartNeeded = true;
}

void StatusRecord::setFinish() {
  std::string outcome;
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.Finish = true;
    const bool printed = m_debugOutput != nullptr && m_form == StatusOutput::lines;
    if (!m_logSink && !printed) return;
    outcome = "outcome: " + (m_info.Error.empty() ? std::string("done") : m_info.Error);
    for (const std::string& store : m_info.Failed) outcome += ", " + store;
    if (m_info.RestartNeeded) outcome += ", a client could not be started again";
    ticket = m_ticketsIssued++;
  }
  // The wizard's output has the record's own form, which says it; a silent
  // run's lines end with the outcome.
  print(m_form == StatusOutput::lines ? outcome + "\n" : std::string(), outcome, ticket);
}

InstallationInfo StatusRecord::snapshot() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_info;
}

std::string debugLine(const InstallationInfo& info) {
  std::string out = "{[";
  for (std::size_t i = 0; i < info.Log.size(); ++i) {
    if (i) out += ' ';
    out += info.Log[i];
  }
  out += "] " + info.Error + " " + (info.Finish ? "true" : "false") + "}\n";
  return out;
}
