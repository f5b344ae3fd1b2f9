# How the CA certificate is fetched, checked when the build is configured (and
# on its own, as a script: cmake -DKESTRUNE_CA_DOWNLOAD_SCHEME=http -P
# cmake/download_settings.cmake, which the tests run).
#
# KESTRUNE_CA_DOWNLOAD_SCHEME: https (the default): the service's host is
#   reached over TLS and its certificate verified. http: only for networks
#   where that host cannot be reached over TLS before its CA is trusted, and
#   only with pins: over plain HTTP anyone on the path could answer, so the
#   reply must then be one of the pinned certificates.
# KESTRUNE_CA_SHA256: the SHA-256 fingerprints of the certificates the service
#   may serve (several, for a rotation), each 64 hex digits (colons allowed),
#   separated by commas, semicolons or white space. When set, every
#   certificate in a reply must be one of them, over any transport.
if(NOT DEFINED KESTRUNE_CA_DOWNLOAD_SCHEME OR KESTRUNE_CA_DOWNLOAD_SCHEME STREQUAL "")
  set(KESTRUNE_CA_DOWNLOAD_SCHEME https)
endif()
if(NOT DEFINED KESTRUNE_CA_SHA256)
  set(KESTRUNE_CA_SHA256 "")
endif()

string(REGEX REPLACE "[,; \t\r\n]+" ";" _pins "${KESTRUNE_CA_SHA256}")
set(KESTRUNE_CA_SHA256_TEXT "")
set(_pin_count 0)
foreach(_pin IN LISTS _pins)
  if(_pin STREQUAL "")
    continue()
  endif()
  string(REPLACE ":" "" _hex "${_pin}")
  string(TOLOWER "${_hex}" _hex)
  if(NOT _hex MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KESTRUNE_CA_SHA256: \"${_pin}\" is not a SHA-256 fingerprint (64 hex digits)")
  endif()
  string(LENGTH "${_hex}" _length)
  if(NOT _length EQUAL 64)
    message(FATAL_ERROR "KESTRUNE_CA_SHA256: \"${_pin}\" has ${_length} hex digits; a SHA-256 fingerprint has 64")
  endif()
  string(APPEND KESTRUNE_CA_SHA256_TEXT "${_hex} ")
  math(EXPR _pin_count "${_pin_count} + 1")
endforeach()
string(STRIP "${KESTRUNE_CA_SHA256_TEXT}" KESTRUNE_CA_SHA256_TEXT)

if(KESTRUNE_CA_DOWNLOAD_SCHEME STREQUAL "http")
  if(_pin_count EQUAL 0)
    message(FATAL_ERROR "KESTRUNE_CA_DOWNLOAD_SCHEME=http needs KESTRUNE_CA_SHA256: over plain HTTP anyone on "
                        "the path could answer with a root of their own, so the certificate can only be "
                        "trusted when it is one of the pinned fingerprints. Set KESTRUNE_CA_SHA256, or leave "
                        "the scheme https.")
  endif()
elseif(NOT KESTRUNE_CA_DOWNLOAD_SCHEME STREQUAL "https")
  message(FATAL_ERROR "KESTRUNE_CA_DOWNLOAD_SCHEME must be https or http, not \"${KESTRUNE_CA_DOWNLOAD_SCHEME}\"")
endif()
