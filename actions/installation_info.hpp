// The status record's JSON form, the reply of "get-installation-info". The
// record itself is the installer's (installer/status.hpp).
#pragma once

#include <string>

#include "installer/status.hpp"

// The record's JSON form: compact, "log" (null while empty), "error",
// "failed" (a removal's uncleaned stores, only when there are any), "finish"
// in that order; "<", ">", "&", U+2028 and U+2029 escaped; bytes that
// are not UTF-8 (a file name need not be) become U+FFFD.
std::string toJson(const InstallationInfo& info);
