// The deployment's settings, fixed when the program is built.
#pragma once

#include <string>

std::string webHost();  // the service's public web host
std::string apiHost();  // the service's account API host
const char* supportPhone();
const char* javaTrustStorePassword();
const char* programVersion();  // the version resource's, e.g. "1.0.0"

// How the CA certificate is fetched: "https" (the default) or "http". Plain
// HTTP is only ever configured together with pins (the build refuses it
// otherwise), and the download refuses it without them as well.
std::string caDownloadScheme();
// The SHA-256 fingerprints of the certificates the service may serve, as
// configured (hex, colons allowed, separated by commas, semicolons or white
// space); empty when none are pinned. Parsed by caPins (installer/).
std::string caPinsSetting();
