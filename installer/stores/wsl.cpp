// WSL: every distribution of the desktop user (distributions are registered
// per user) gets the run's certificate among its own trust anchors, and its
// store rebuilt, by a step run as root of that distribution through
// wsl.exe, which starts a distribution that is not running. wsl.exe comes
// from the system folder alone, never from PATH, and runs as the desktop
// user, whose distributions they are.
//
// The step's script and the certificate travel in environment variables
// that WSLENV hands into the distribution: the command line stays short
// (a start with another account's token takes 1,024 characters at most, and
// a certificate alone is longer), and nothing of the certificate or of a
// distribution's name is ever part of a script. A distribution's name is
// one argument of wsl.exe's.
//
// The certificate is the last one (caLastFile), as Java's: one certificate
// per anchor file is what every family's tool takes, and a check or a
// removal tells ours by the certificates' thumbprints.
#include "installer/stores/wsl.hpp"

#include <algorithm>
#include <boost/locale/encoding_utf.hpp>
#include <functional>
#include <optional>

#include "base/text.hpp"
#include "installer/command.hpp"
#include "installer/desktop_user.hpp"
#include "installer/install.hpp"
#include "installer/machine_trust.hpp"
#include "installer/stores/stores.hpp"

namespace {

// The UTF-8 text of UTF-16LE bytes; nothing when they do not decode.
std::optional<std::string> fromUtf16Le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) bytes.remove_suffix(1);  // a listing cut short by one byte
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  try {
    return boost::locale::conv::utf_to_utf<char>(units.data(), units.data() + units.size(), boost::locale::conv::stop);
  } catch (const boost::locale::conv::conversion_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> wslDistributions(std::string_view listing) {
  std::optional<std::string> text;
  if (listing.substr(0, 2) == "\xFF\xFE") {
    text = fromUtf16Le(listing.substr(2));
  } else if (listing.substr(0, 3) == "\xEF\xBB\xBF") {
    text = std::string(listing.substr(3));
  } else if (listing.find('\0') != std::string_view::npos) {
    text = fromUtf16Le(listing);
  } else {
    text = std::string(listing);
  }
  std::vector<std::string> names;
  if (!text) return names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      continue;
    if (std::find(names.begin(), names.end(), line) == names.end()) names.emplace_back(line);
  }
  return names;
}

std::string_view wslStepScript() {
  return R"SH(R=${2-}
PATH=$R/usr/local/sbin:$R/usr/local/bin:$R/usr/sbin:$R/usr/bin:$R/sbin:$R/bin
export PATH
umask 022
name=kestrune-ca.crt
say() { printf 'kestrune-wsl: %s\n' "$1"; }
has() { command -v "$1" >/dev/null 2>&1; }
anchor=
if [ -d "$R/etc/pki/ca-trust/source/anchors" ] && has update-ca-trust; then
  file=$R/etc/pki/ca-trust/source/anchors/$name
  rebuild() { update-ca-trust extract; }
elif [ -d "$R/etc/pki/trust/anchors" ] && has update-ca-certificates; then
  file=$R/etc/pki/trust/anchors/$name
  rebuild() { update-ca-certificates; }
elif [ -d "$R/usr/local/share/ca-certificates" ] && has update-ca-certificates; then
  file=$R/usr/local/share/ca-certificates/$name
  rebuild() { update-ca-certificates; }
elif has trust; then
  file=$R/var/lib/kestrune/$name
  anchor=1
else
  say 'no trust store'
  exit 0
fi
case ${1-} in
install)
  if [ -n "$anchor" ]; then
    mkdir -p "${file%/*}" || exit 1
    if [ -f "$file" ]; then trust anchor --remove "$file" >/dev/null 2>&1; fi
  fi
  rm -f "$file.new" && printf '%s\n' "$KESTRUNE_WSL_CA" >"$file.new" && mv -f "$file.new" "$file" || exit 1
  if [ -n "$anchor" ]; then trust anchor --store "$file" || exit 1; else rebuild || exit 1; fi
  say installed
  ;;
show)
  if [ -f "$file" ]; then
    say file
    cat "$file" || exit 1
  else
    say none
  fi
  ;;
remove)
  if [ ! -f "$file" ]; then say none; exit 0; fi
  if [ "$(cat "$file")" != "$(printf '%s\n' "$KESTRUNE_WSL_CA")" ]; then say changed; exit 0; fi
  if [ -n "$anchor" ]; then
    trust anchor --remove "$file" || exit 1
    rm -f "$file" || exit 1
  else
    rm -f "$file" && rebuild || exit 1
  fi
  say removed
  ;;
*)
  exit 2
  ;;
esac
)SH";
}

namespace {

// Docker Desktop's own distributions: its engine's, which has no shell to
// run a step in, and its data's, which is never started.
bool dockersOwn(const std::string& name) {
  return equalsIgnoringAsciiCase(name, "docker-desktop") || equalsIgnoringAsciiCase(name, "docker-desktop-data");
}

// The desktop user's distributions; none when wsl.exe is not there, WSL is
// not installed (wsl.exe then fails) or the user has none.
std::vector<std::string> distributions(const Run& run) {
  auto listing = runCommandAs(run.desktopUser, nativeSystemProgram("wsl"), {"--list", "--quiet"});
  if (!listing) return {};
  std::vector<std::string> names = wslDistributions(listing.value);
  std::erase_if(names, dockersOwn);
  return names;
}

// What one step answered.
struct Answer {
  enum class Kind { failed, installed, file, none, removed, changed, noTrustStore };
  Kind kind = Kind::failed;
  std::string text;  // file: the file's text; failed: why
};

constexpr std::string_view kAnswerMark = "kestrune-wsl: ";

Answer answerOf(const Result<std::string>& result) {
  if (!result) return {Answer::Kind::failed, result.error};
  const std::string& out = result.value;
  // The step's own line, wherever wsl.exe's notes (UTF-16) put it.
  std::size_t at = 0;
  while ((at = out.find(kAnswerMark, at)) != std::string::npos && at != 0 && out[at - 1] != '\n') ++at;
  if (at == std::string::npos) return {Answer::Kind::failed, "no answer from the step"};
  const std::size_t start = at + kAnswerMark.size();
  const std::size_t end = out.find('\n', start);
  const std::string_view word = std::string_view(out).substr(start, end == std::string::npos ? end : end - start);
  const std::string after = end == std::string::npos ? std::string() : out.substr(end + 1);
  if (word == "installed") return {Answer::Kind::installed, {}};
  if (word == "file") return {Answer::Kind::file, after};
  if (word == "none") return {Answer::Kind::none, {}};
  if (word == "removed") return {Answer::Kind::removed, {}};
  if (word == "changed") return {Answer::Kind::changed, {}};
  if (word == "no trust store") return {Answer::Kind::noTrustStore, {}};
  return {Answer::Kind::failed, "an unknown answer: " + std::string(word)};
}

// One step in `distribution`, as its root, with `certificate` as the text
// the step writes or compares.
Answer step(const Run& run, const std::string& distribution, const char* action, const std::string& certificate) {
  UserRunOptions options;
  options.environment = {"KESTRUNE_WSL_STEP=" + std::string(wslStepScript()), "KESTRUNE_WSL_CA=" + certificate,
                         "WSLENV=KESTRUNE_WSL_STEP:KESTRUNE_WSL_CA"};
  return answerOf(runCommandAs(run.desktopUser, nativeSystemProgram("wsl"),
                               {"--distribution", distribution, "--user", "root", "--exec", "sh", "-c",
                                "eval \"$KESTRUNE_WSL_STEP\"", "kestrune-wsl", action},
                               options));
}

// `each` for every distribution at once (Run::atOnce), one result each, in
// the distributions' order.
template <class Value>
std::vector<Value> forEachDistribution(Run& run, const std::vector<std::string>& names,
                                       const std::function<Value(const std::string&)>& each) {
  std::vector<Value> results(names.size());
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < names.size(); ++i) jobs.push_back([&, i] { results[i] = each(names[i]); });
  run.atOnce(jobs);
  return results;
}

std::string lineName(const std::string& distribution) { return "wsl " + distribution; }
std::string noTrustStoreLine(const std::string& distribution) {
  return lineName(distribution) + ": no trust store known";
}

// The text of the one certificate of the file read, when it is one of
// `ours`.
bool holdsOurs(const std::string& text, const std::vector<std::string>& ours) {
  auto thumbprints = certificateThumbprints(text);
  if (!thumbprints || thumbprints.value.size() != 1) return false;
  return std::any_of(ours.begin(), ours.end(),
                     [&](const std::string& our) { return equalsIgnoringAsciiCase(our, thumbprints.value[0]); });
}

StoreOutcome install(Run& run) {
  const auto names = distributions(run);
  if (names.empty()) return StoreOutcome::nothingToDo();
  auto certificate = readOurCaFile(run, run.caLastFile);
  if (!certificate) return StoreOutcome::nothingToDo();
  // The step ends the file with one line feed of its own.
  while (!certificate->empty() && (certificate->back() == '\n' || certificate->back() == '\r')) certificate->pop_back();
  const auto answers = forEachDistribution<Answer>(
      run, names, [&](const std::string& name) { return step(run, name, "install", *certificate); });
  bool wrote = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    switch (answers[i].kind) {
      case Answer::Kind::installed: run.message("wsl install certificate " + names[i]); break;
      case Answer::Kind::noTrustStore: run.message(noTrustStoreLine(names[i])); break;
      default: run.note(lineName(names[i]) + ": the certificate could not be put in: " + answers[i].text); continue;
    }
    wrote = true;
  }
  return StoreOutcome::doneIf(wrote);
}

// Trusted when every distribution with a trust store holds our certificate
// in our file; a file of ours holding another certificate is someone
// else's choice. Distributions without a trust store count for nothing.
StoreState checkTrust(Run& run) {
  const auto names = distributions(run);
  if (names.empty()) return StoreState::absent;
  const auto ours = ourThumbprints(run);
  const auto answers =
      forEachDistribution<Answer>(run, names, [&](const std::string& name) { return step(run, name, "show", {}); });
  bool anyStore = false, anyNotTrusted = false, anyOthers = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (answers[i].kind == Answer::Kind::noTrustStore) {
      run.message(noTrustStoreLine(names[i]));
      continue;
    }
    anyStore = true;
    StoreState state = StoreState::notTrusted;
    if (answers[i].kind == Answer::Kind::file)
      state = holdsOurs(answers[i].text, ours) ? StoreState::trusted : StoreState::othersInPlace;
    anyNotTrusted = anyNotTrusted || state == StoreState::notTrusted;
    anyOthers = anyOthers || state == StoreState::othersInPlace;
    run.message(checkLine(lineName(names[i]), state));
  }
  if (!anyStore) return StoreState::absent;
  if (anyNotTrusted) return StoreState::notTrusted;
  return anyOthers ? StoreState::othersInPlace : StoreState::trusted;
}

// Our file goes only while it holds one of our certificates (those that
// earlier removals took back too: a user's distributions are cleaned at
// their next sign-in, after the machine's removal), and only while it holds
// the very text read a moment before (the step compares them as the shell
// reads text: without the line feeds at its end).
RemoveOutcome removeOurs(Run& run) {
  const auto names = distributions(run);
  const auto ours = ourThumbprintsWithRemoved(run);
  struct Removal {
    RemoveOutcome outcome = RemoveOutcome::failed;
    bool noTrustStore = false;
  };
  const auto removals = forEachDistribution<Removal>(run, names, [&](const std::string& name) -> Removal {
    const Answer shown = step(run, name, "show", {});
    switch (shown.kind) {
      case Answer::Kind::none: return {RemoveOutcome::nothingOfOurs};
      case Answer::Kind::noTrustStore: return {RemoveOutcome::nothingOfOurs, true};
      case Answer::Kind::file: break;
      default: return {RemoveOutcome::failed};
    }
    if (!holdsOurs(shown.text, ours)) return {RemoveOutcome::changedSince};
    switch (step(run, name, "remove", shown.text).kind) {
      case Answer::Kind::removed: return {RemoveOutcome::removed};
      case Answer::Kind::none: return {RemoveOutcome::nothingOfOurs};
      case Answer::Kind::changed: return {RemoveOutcome::changedSince};
      default: break;
    }
    return {RemoveOutcome::failed};
  });
  RemoveOutcome outcome = RemoveOutcome::nothingOfOurs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    run.message(removals[i].noTrustStore ? noTrustStoreLine(names[i])
                                         : removeLine(lineName(names[i]), removals[i].outcome));
    outcome = worseOf(outcome, removals[i].outcome);
  }
  return outcome;
}

}  // namespace

extern const Store wslStore{"wsl", install, checkTrust, removeOurs};
