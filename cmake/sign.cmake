# Authenticode-signs a Windows executable in place with osslsigncode (SHA-256
# digest; timestamped when a timestamp server is given). Does nothing when no
# certificate is configured, so unsigned development builds stay the default.
#
#   cmake -DEXE=file.exe [-DCERT=cert.pem -DKEY=key.pem] [-DPASSWORD_FILE=f]
#         [-DTIMESTAMP_URL=url] -P cmake/sign.cmake
#
# Each setting left empty is taken from the environment variable of the same
# name with the ARDENTIX_SIGN_ prefix (ARDENTIX_SIGN_CERT, ARDENTIX_SIGN_KEY,
# ARDENTIX_SIGN_PASSWORD_FILE) or ARDENTIX_TIMESTAMP_URL.
if(NOT EXE)
  message(FATAL_ERROR "sign.cmake: EXE not given")
endif()
foreach(setting CERT KEY PASSWORD_FILE)
  if(NOT ${setting} AND DEFINED ENV{ARDENTIX_SIGN_${setting}})
    set(${setting} "$ENV{ARDENTIX_SIGN_${setting}}")
  endif()
endforeach()
if(NOT TIMESTAMP_URL AND DEFINED ENV{ARDENTIX_TIMESTAMP_URL})
  set(TIMESTAMP_URL "$ENV{ARDENTIX_TIMESTAMP_URL}")
endif()
if(NOT CERT)
  return()
endif()

find_program(OSSLSIGNCODE osslsigncode)
if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "sign.cmake: osslsigncode not found (apt-get install osslsigncode)")
endif()

get_filename_component(name "${EXE}" NAME_WE)
set(args sign -h sha256 -n "${name}" -in "${EXE}" -out "${EXE}.signed")
if(KEY)
  list(APPEND args -certs "${CERT}" -key "${KEY}")
else()
  list(APPEND args -pkcs12 "${CERT}")
endif()
if(PASSWORD_FILE)
  list(APPEND args -readpass "${PASSWORD_FILE}")
endif()
if(TIMESTAMP_URL)
  list(APPEND args -ts "${TIMESTAMP_URL}")
endif()

file(REMOVE "${EXE}.signed")
execute_process(COMMAND "${OSSLSIGNCODE}" ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE "${EXE}.signed")
  message(FATAL_ERROR "sign.cmake: osslsigncode failed (${status}) for ${EXE}:\n${out}")
endif()
file(RENAME "${EXE}.signed" "${EXE}")
message(STATUS "signed ${EXE}")
