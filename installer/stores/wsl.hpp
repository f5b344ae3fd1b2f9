// The WSL store's pieces that are tested on their own: how wsl.exe's listing
// is read, and the step each distribution runs as its root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The distributions named by what `wsl.exe --list --quiet` printed: UTF-16LE
// text (with or without a byte-order mark, lines ending in CRLF or LF), or
// UTF-8 when the listing came that way (WSL_UTF8 in the user's environment),
// told by the mark or by the absence of NUL bytes. Each name once, in order,
// without surrounding blanks; empty lines, names holding control characters
// and text that does not decode are left out.
std::vector<std::string> wslDistributions(std::string_view listing);

// The POSIX shell script of one step inside a distribution, run by `sh -c`
// as its root, with the action as $1 ("install", "show" or "remove") and,
// in the tests alone, a folder the distribution's paths are taken under as
// $2 (empty or absent: the distribution's own root; PATH is the standard
// one under it). The certificate's text comes in the variable
// KESTRUNE_WSL_CA, never in the script itself.
//
// The trust store is chosen by what the distribution has, in this order:
// /etc/pki/ca-trust/source/anchors with update-ca-trust (Fedora, RHEL and
// its rebuilds), /etc/pki/trust/anchors with update-ca-certificates
// (openSUSE), /usr/local/share/ca-certificates with update-ca-certificates
// (Debian, Ubuntu, Kali, Alpine), p11-kit's trust (Arch: the certificate is
// kept in /var/lib/kestrune, the file `trust anchor --store` took it from,
// so that a check and a removal know what was stored). The file is
// kestrune-ca.crt.
//
// Its answer is a line "kestrune-wsl: WORD", then for "show" the file's text:
// installed; file (the file is there, its text follows); none (no file of
// ours); removed; changed (the file no longer holds the text in
// KESTRUNE_WSL_CA: left); no trust store (none of the above is there). A
// failure exits non-zero.
std::string_view wslStepScript();
