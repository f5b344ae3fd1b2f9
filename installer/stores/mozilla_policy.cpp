#include "installer/stores/mozilla_policy.hpp"

#include <array>
#include <string>

#include "installer/machine_trust.hpp"
#include "installer/stores/stores.hpp"

namespace {

constexpr const char* kValue = "ImportEnterpriseRoots";

// The keys the value lives under, from the top: Mozilla (which both
// applications share), the application's, and its Certificates.
std::array<std::string, 3> policyKeys(const char* application) {
  const std::string mozilla = "SOFTWARE\\Policies\\Mozilla";
  const std::string own = mozilla + "\\" + application;
  return {mozilla, own, own + "\\Certificates"};
}

std::string valuePath(const std::string& certificatesKey) { return certificatesKey + "\\" + kValue; }

bool marked(const std::string& path) { return machineRegistryDword(kMozillaPolicyMarkersKey, path) == 1u; }

// The marker key's parents are this program's own names under SOFTWARE, which
// only administrators may add to.
constexpr std::array<const char*, 3> kMarkerKeys = {"SOFTWARE\\Kestrune", "SOFTWARE\\Kestrune\\CA",
                                                    kMozillaPolicyMarkersKey};

Status mark(const std::string& path) {
  for (const char* key : kMarkerKeys)
    if (auto made = createMachineRegistryKey(key); !made) return Status::failure(made.error);
  return setMachineRegistryDword(kMozillaPolicyMarkersKey, path, 1);
}

void unmark(const std::string& path) { (void)removeMachineRegistryString(kMozillaPolicyMarkersKey, path); }

}  // namespace

StoreOutcome installMozillaPolicy(Run& run, const char* application, std::string_view name) {
  const auto keys = policyKeys(application);
  const std::string& certificates = keys.back();
  const std::string value = valuePath(certificates);
  const std::string line(name);
  if (machineRegistryValueExists(certificates, kValue)) {
    // Already ours from an earlier run: nothing to write.
    if (marked(value) && machineRegistryDword(certificates, kValue) == 1u) {
      run.message(line + " install certificate");
      return StoreOutcome::done();
    }
    // A value of ours changed since is the machine's policy from now on.
    unmark(value);
    run.message(line + ": left as it is, set by the machine's policy");
    return StoreOutcome::done();
  }
  auto failed = [&](const std::string& why) {
    run.note(line + ": " + why);
    return StoreOutcome::stopped();
  };
  for (const std::string& key : keys) {
    auto made = createMachineRegistryKey(key);
    if (!made) return failed(made.error);
    if (made.value)
      if (auto recorded = mark(key); !recorded) return failed(recorded.error);
  }
  // Marked first: a run cut short between the two leaves a marker without a
  // value, which the removal drops, never a value of ours that it would not
  // know for its own.
  if (auto recorded = mark(value); !recorded) return failed(recorded.error);
  if (auto set = setMachineRegistryDword(certificates, kValue, 1); !set) {
    unmark(value);
    return failed(set.error);
  }
  run.message(line + " install certificate");
  return StoreOutcome::done();
}

StoreState checkMozillaPolicy(const char* application) {
  const std::string certificates = policyKeys(application).back();
  if (machineRegistryDword(certificates, kValue) == 1u) return StoreState::trusted;
  return machineRegistryValueExists(certificates, kValue) ? StoreState::othersInPlace : StoreState::notTrusted;
}

RemoveOutcome removeMozillaPolicy(Run& run, const char* application) {
  const auto keys = policyKeys(application);
  const std::string& certificates = keys.back();
  const std::string value = valuePath(certificates);
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  if (marked(value)) {
    if (machineRegistryDword(certificates, kValue) == 1u) {
      if (auto removed = removeMachineRegistryString(certificates, kValue); !removed) {
        run.note(std::string(application) + " policy: " + removed.error);
        return RemoveOutcome::failed;  // the markers stay for the next removal
      }
      outcome = RemoveOutcome::removed;
    } else if (machineRegistryValueExists(certificates, kValue)) {
      outcome = RemoveOutcome::changedSince;  // an administrator's value now
    }
    unmark(value);
  }
  // The keys this program made, deepest first, once they hold nothing. The
  // Mozilla key may have been made by the other application's run: its
  // marker is the same, and whichever removal finds it empty takes it.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    if (!marked(*key)) continue;
    auto gone = removeEmptyMachineRegistryKey(*key);
    if (!gone) {
      run.note(std::string(application) + " policy: " + gone.error);
      outcome = worseOf(outcome, RemoveOutcome::failed);
    } else if (gone.value) {
      unmark(*key);
    }
  }
  for (auto key = kMarkerKeys.rbegin(); key != kMarkerKeys.rend(); ++key)
    if (auto gone = removeEmptyMachineRegistryKey(*key); !gone || !gone.value) break;
  return outcome;
}
