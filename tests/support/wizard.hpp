// Driving the real program the way the pages do: POST actions with an empty
// body, and polling the status record until the run has finished.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/http_client.hpp"

namespace testing_wizard {

// An action's request as the pages send it: with the header the program asks
// of every action (X-Requested-With, which jQuery sends and the wizard sets),
// besides `headers`. testing_http::fetch sends a request without it.
inline testing_http::Reply post(unsigned short port, const std::string& key,
                                const std::map<std::string, std::string>& headers = {}) {
  std::map<std::string, std::string> all = testing_http::pageHeaders();
  for (const auto& [name, value] : headers) all[name] = value;
  auto r = testing_http::fetch(port, "POST", "/" + key, all);
  if (!r) throw std::runtime_error("no reply to POST /" + key);
  return *r;
}

// Polls "get-installation-info" every 20 ms until "finish" is true.
inline nlohmann::json waitForFinish(unsigned short port, std::chrono::seconds limit = std::chrono::seconds(90)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto info = nlohmann::json::parse(post(port, "get-installation-info").body);
    if (info.at("finish").get<bool>()) return info;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the run did not finish: " + info.dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline nlohmann::json runInstallation(unsigned short port) {
  post(port, "install");
  return waitForFinish(port);
}

}  // namespace testing_wizard
