# The release form of a Windows program, made after every link: the debug
# information goes to NAME.debug beside it (found by debuggers through the
# .gnu_debuglink section, for crash analysis), the executable is stripped of
# it and of its symbol table, and then it is Authenticode-signed when a
# code-signing certificate is configured (cmake/sign.cmake). objcopy writes
# the time of ARDENTIX_SOURCE_DATE_EPOCH into the image's header (the commit's
# time; see windows-program.cmake), never the time of the build.
#
# Signing settings, as CMake cache variables or, when those are empty, as
# environment variables of the build; never committed:
#   ARDENTIX_SIGN_CERT           the certificate chain, PEM (or a PKCS#12 file with no -key)
#   ARDENTIX_SIGN_KEY            its private key, PEM
#   ARDENTIX_SIGN_PASSWORD_FILE  a file holding the key's password, if it has one
#   ARDENTIX_TIMESTAMP_URL       an RFC 3161 timestamp server, if the signature is to be timestamped
set(ARDENTIX_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM) for the release")
set(ARDENTIX_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) of the code-signing certificate")
set(ARDENTIX_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the private key's password")
set(ARDENTIX_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the signature")

function(ardentix_release target)
  set(exe $<TARGET_FILE:${target}>)
  set(debug $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ARDENTIX_SOURCE_DATE_EPOCH}
            ${CMAKE_OBJCOPY} --only-keep-debug ${exe} ${debug}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ARDENTIX_SOURCE_DATE_EPOCH}
            ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug} ${exe}
    COMMAND ${CMAKE_COMMAND} -DEXE=${exe} -DCERT=${ARDENTIX_SIGN_CERT} -DKEY=${ARDENTIX_SIGN_KEY}
            -DPASSWORD_FILE=${ARDENTIX_SIGN_PASSWORD_FILE} -DTIMESTAMP_URL=${ARDENTIX_TIMESTAMP_URL}
            -P ${CMAKE_SOURCE_DIR}/cmake/sign.cmake
    COMMENT "Release form of ${target}: debug information apart, stripped, signed when configured"
    VERBATIM)
endfunction()
