#include "actions/actions.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "actions/browsers.hpp"
#include "actions/installation_info.hpp"
#include "actions/registration.hpp"
#include "base/platform.hpp"
#include "base/settings.hpp"
#include "base/window_host.hpp"
#include "installer/install.hpp"
#include "installer/log_file.hpp"
#include "installer/processes.hpp"
#include "installer/store_table.hpp"

namespace {

// One run per process, an installation, a removal or a repair. The record is never
// reset, and two runs must never write it at once, so an "install", a
// "remove" or a "repair" while a run is going, or after it has ended, starts nothing and
// gets the same empty reply.
void startRun(ActionContext& context, void (*sequence)(StatusRecord&)) {
  if (context.runStarted.exchange(true)) return;
  const bool started = startDetached([&record = context.statusRecord, sequence] {
    sequence(record);
    record.setFinish();
  });
  // No thread to be had: nothing has run or been recorded, so a later
  // request may start the run.
  if (!started) context.runStarted = false;
}

const char* stateName(StoreState state) {
  switch (state) {
    case StoreState::trusted: return "trusted";
    case StoreState::notTrusted:
    case StoreState::othersInPlace: return "not trusted";
    case StoreState::absent: break;
  }
  return "absent";
}

// {"time": "YYYY/MM/DD HH:MM:SS", "outcome": ..., "putBack": [store names]}
// (lastRepairOutcomeName).
nlohmann::json lastRepairJson(const LastRepair& repair) {
  return {{"time", repair.time}, {"outcome", lastRepairOutcomeName(repair.outcome)}, {"putBack", repair.putBack}};
}

// {"stores":[{"name":..., "state":...}, ...]} in the installation's order,
// once every store has been asked, and "lastRepair" (lastRepairJson) when
// the machine's log records one. One check at a time: a second request
// waits for the first to end and then checks again.
std::string checkStoresReply() {
  static std::mutex oneAtATime;
  std::lock_guard<std::mutex> guard(oneAtATime);
  nlohmann::json stores = nlohmann::json::array();
  for (const StoreCheck& check : checkMachine())
    stores.push_back({{"name", std::string(check.name)}, {"state", stateName(check.state)}});
  nlohmann::json reply{{"stores", std::move(stores)}};
  if (auto repair = readLastRepair(programDataFolder())) reply["lastRepair"] = lastRepairJson(*repair);
  return reply.dump();
}

// {"steps": N, "stores": [{"name":..., "en":..., "he":...}, ...]}: the
// table of stores, in the installation's order, for the pages' rows and
// their progress (a full run writes a line per step). Changes nothing. In
// ASCII (the labels' Hebrew as \u escapes), which any engine's JSON reads
// whatever it takes the reply's charset for.
std::string storesReply() {
  nlohmann::json stores = nlohmann::json::array();
  for (const StoreRow& row : storeTable())
    stores.push_back({{"name", std::string(row.store->name)},
                      {"en", std::string(row.englishLabel)},
                      {"he", std::string(row.hebrewLabel)}});
  return nlohmann::json{{"steps", installationSequence().size()}, {"stores", std::move(stores)}}.dump(-1, ' ', true);
}

// Queued on the window's thread; a window whose loop has not started yet
// closes as soon as it does.
void closeWindow(ActionContext& context) {
  WindowHost& view = context.webView;
  view.dispatch([&view] { view.terminate(); });
}

}  // namespace

// Actions kill browsers and change trust stores with administrator rights, so
// no other web page on the machine may trigger them. A request that names an
// origin must name this server's own (the server has already checked that
// Host is its own address). And every request must carry X-Requested-With:
// XMLHttpRequest, which only a script of the page's own origin can send: a
// form or an image of another site cannot set a header, and a script of
// another origin that sets one needs a preflight this server never grants.
// An old engine's form post sends no Origin at all, so the Origin rule alone
// would let it through.
bool fromOwnPage(const Request& r) {
  auto requestedWith = r.message.find("X-Requested-With");
  if (requestedWith == r.message.end() || requestedWith->value() != "XMLHttpRequest") return false;
  auto origin = r.message.find(http::field::origin);
  if (origin == r.message.end()) return true;
  return origin->value() == "http://" + std::string(r.message[http::field::host]);
}

std::string signUpUrl() { return "https://" + webHost() + "/go/redirect-from-ardentix"; }

void ajaxRequests(ResponseWriter& w, const Request& r, ActionContext& context) {
  if (!fromOwnPage(r)) {
    w.response.result(http::status::forbidden);
    return;
  }
  w.setHeader(http::field::content_type, "application/json");
  std::string_view key = std::string_view(r.path).substr(r.path.empty() ? 0 : 1);

  if (key == "install") {
    startRun(context, install);
  } else if (key == "remove") {
    startRun(context, uninstall);
  } else if (key == "stores") {
    w.write(storesReply());
  } else if (key == "repair") {
    startRun(context, repair);
  } else if (key == "check-stores") {
    w.write(checkStoresReply());
  } else if (key == "shutdown") {
    closeWindow(context);
  } else if (key == "complete-reg") {
    // In the desktop user's browser, with that user's rights; when it cannot
    // be started so, the program still closes.
    (void)openAsDesktopUser(signUpUrl());
    closeWindow(context);
  } else if (key == "close-browsers") {
    closeBrowsers();
    w.write("{\"success\":true}");
  } else if (key == "user-is-registered") {
    w.write("{\"userIsRegistered\": " + userIsRegistered() + "}");
  } else if (key == "get-opened-browsers") {
    w.write(nlohmann::json(getOpenedBrowsers()).dump());
  } else if (key == "get-installation-info") {
    w.write(toJson(context.statusRecord.snapshot()));
  }
}
