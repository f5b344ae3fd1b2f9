# The Windows Installer package of the release, Ardentix.msi beside
# Ardentix.exe, for the tools that deploy software to many machines (see
# docs/deployment.md). Made from installer/package/ardentix.wxs by msitools'
# wixl (cmake/make_msi.py), after the executable's release step and signing,
# and signed itself with the same settings (cmake/sign.cmake). Its codes come
# from the project's version, the architecture and the commit, and its times
# from ARDENTIX_SOURCE_DATE_EPOCH, so two builds of one commit give the same
# bytes.
find_program(WIXL wixl REQUIRED)          # wixl
find_program(MSIBUILD msibuild REQUIRED)  # msitools

# The interpreter that can import olefile (python3-olefile), which pins the
# package's summary information.
set(ARDENTIX_MSI_PYTHON "")
foreach(candidate IN ITEMS ${Python3_EXECUTABLE} /usr/bin/python3)
  execute_process(COMMAND ${candidate} -c "import olefile" RESULT_VARIABLE olefile_missing OUTPUT_QUIET ERROR_QUIET)
  if(olefile_missing EQUAL 0)
    set(ARDENTIX_MSI_PYTHON ${candidate})
    break()
  endif()
endforeach()
if(NOT ARDENTIX_MSI_PYTHON)
  message(FATAL_ERROR "No Python with olefile (python3-olefile): the package cannot be built")
endif()

execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE ARDENTIX_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
if(git_failed OR NOT ARDENTIX_COMMIT)
  set(ARDENTIX_COMMIT "no-commit")
endif()

function(ardentix_package target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(arch x64)
  else()
    set(arch x86)
  endif()
  set(msi ${CMAKE_BINARY_DIR}/Ardentix.msi)
  add_custom_command(OUTPUT ${msi}
    COMMAND ${ARDENTIX_MSI_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/make_msi.py
            --wxs ${CMAKE_SOURCE_DIR}/installer/package/ardentix.wxs --exe $<TARGET_FILE:${target}>
            --out ${msi} --version ${PROJECT_VERSION} --arch ${arch}
            --commit ${ARDENTIX_COMMIT} --epoch ${ARDENTIX_SOURCE_DATE_EPOCH}
    COMMAND ${CMAKE_COMMAND} -DEXE=${msi} -DCERT=${ARDENTIX_SIGN_CERT} -DKEY=${ARDENTIX_SIGN_KEY}
            -DPASSWORD_FILE=${ARDENTIX_SIGN_PASSWORD_FILE} -DTIMESTAMP_URL=${ARDENTIX_TIMESTAMP_URL}
            -P ${CMAKE_SOURCE_DIR}/cmake/sign.cmake
    DEPENDS ${target} $<TARGET_FILE:${target}> ${CMAKE_SOURCE_DIR}/installer/package/ardentix.wxs
            ${CMAKE_SOURCE_DIR}/cmake/make_msi.py ${CMAKE_SOURCE_DIR}/cmake/msi_summary.py
            ${CMAKE_SOURCE_DIR}/cmake/sign.cmake
    COMMENT "Packing ${target} into Ardentix.msi (${arch}), signed when configured"
    VERBATIM)
  add_custom_target(${target}_package ALL DEPENDS ${msi})
endfunction()
