// The loopback stand-in of the Kestrune service (fixtures/service), run as a
// child process for the time of a test or a suite. It speaks TLS with the
// tests' server certificate (support/tls.hpp) unless told otherwise, and
// plain HTTP on the same port, where its control endpoints are asked.
// Header-only: it needs FIXTURES_DIR and PKI_DIR, which the test executables
// define.
#pragma once

#include <signal.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/tls.hpp"

#ifndef FIXTURES_DIR
#error "support/service.hpp needs FIXTURES_DIR"
#endif

namespace testing_service {

inline std::string standInScript() { return FIXTURES_DIR "/service/kestrune_service.py"; }

class StandInService {
 public:
  // `args` go to the script after its path, e.g. {"--cert", file}.
  // `tlsCertificate` names the certificate of testing_tls that TLS
  // connections get ("server", "self-signed", ...); without one the service
  // speaks plain HTTP only.
  explicit StandInService(const std::vector<std::string>& args = {},
                          const std::optional<std::string>& tlsCertificate = "server")
      : m_tls(tlsCertificate.has_value()), m_process("python3", scriptArgs(args, tlsCertificate)) {
    std::string line = m_process.readLine();
    try {
      std::size_t used = 0;
      int port = std::stoi(line, &used);
      if (port > 0 && port < 65536 && line.substr(used) == "\n") m_port = static_cast<unsigned short>(port);
    } catch (const std::exception&) {
    }
    if (m_port == 0)
      throw std::runtime_error("the stand-in service printed no port: '" + line + "' " + m_process.stderrText());
  }

  unsigned short port() const { return m_port; }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
  bool tls() const { return m_tls; }
  // The address of `target`: https when the service speaks TLS.
  std::string url(const std::string& target) const { return (m_tls ? "https://" : "http://") + host() + target; }
  // The address of `target` over plain HTTP, which the service always speaks.
  std::string httpUrl(const std::string& target) const { return "http://" + host() + target; }

  // Route settings, as the control endpoint takes them; a refused setting is
  // a broken test, so it throws.
  void configure(const std::string& json) { control("/_control", json); }
  void reset() { control("/_reset", {}); }

  // The requests received since the start or the last reset.
  nlohmann::json requestLog() {
    auto reply = testing_http::fetch(m_port, "GET", "/_log");
    if (!reply || reply->status != 200) throw std::runtime_error("the stand-in service gave no request log");
    return nlohmann::json::parse(reply->body);
  }

  // The targets of the logged requests, in order.
  std::vector<std::string> requestedTargets() {
    std::vector<std::string> out;
    for (auto& entry : requestLog()) out.push_back(entry.at("target").get<std::string>());
    return out;
  }

  // Ends the service now; its port then has nothing listening.
  void stop() {
    m_process.kill(SIGKILL);
    m_process.wait();
  }

 private:
  static std::vector<std::string> scriptArgs(const std::vector<std::string>& args,
                                             const std::optional<std::string>& tlsCertificate) {
    std::vector<std::string> all{standInScript(), "--port", "0"};
    if (tlsCertificate) {
      auto tls = testing_tls::serviceArgs(*tlsCertificate);
      all.insert(all.end(), tls.begin(), tls.end());
    }
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  void control(const std::string& target, const std::string& body) {
    auto reply = testing_http::fetch(m_port, "POST", target, {{"Content-Type", "application/json"}}, body);
    if (!reply) throw std::runtime_error("the stand-in service did not answer " + target);
    if (reply->status != 200) throw std::runtime_error("the stand-in service refused " + target + ": " + reply->body);
  }

  bool m_tls;
  testing_program::Process m_process;
  unsigned short m_port = 0;
};

}  // namespace testing_service
