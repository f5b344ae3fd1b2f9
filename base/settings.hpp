// The deployment's settings, fixed when the program is built.
#pragma once

#include <string>

std::string webHost();  // the service's public web host
std::string apiHost();  // the service's account API host
const char* supportPhone();
const char* javaTrustStorePassword();
