# Ardentix.exe: the program for Windows, statically linked, with its window
# host and its resources (manifest, icon, version); and ArdentixUser.exe, the
# per-user companion, from the same sources, which asks for no elevation.
# Included from the top directory, so the RC language it enables is the whole
# project's.
enable_language(RC)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)  # librsvg2-bin
find_program(ICOTOOL icotool REQUIRED)            # icoutils

set(RESOURCES_DIR ${CMAKE_SOURCE_DIR}/app/resources)
set(RESOURCES_OUT ${CMAKE_BINARY_DIR}/generated/resources)
file(MAKE_DIRECTORY ${RESOURCES_OUT})

# The icon: the shield of the logo at the ten sizes that Windows picks from
# (Explorer views, task bar, title bar at 100 % to 200 % scaling), each 32-bit
# with alpha. The images of 64 px and up are stored as PNG, which Windows
# Vista and later read inside an icon group and which is a tenth of their
# bitmap size; the small ones as bitmaps, which every reader of icons
# understands. Both tools write no time stamps, so the same sources give the
# same bytes.
set(ARDENTIX_ICON_SIZES 256 192 128 96 64 48 40 32 24 16)
set(ARDENTIX_ICON ${RESOURCES_OUT}/ardentix.ico)
set(icon_pngs)
set(icon_commands)
foreach(size IN LISTS ARDENTIX_ICON_SIZES)
  set(png ${RESOURCES_OUT}/emblem-${size}.png)
  list(APPEND icon_commands COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --format=png
       --output=${png} ${RESOURCES_DIR}/emblem.svg)
  if(size GREATER_EQUAL 64)
    list(APPEND icon_pngs --raw=${png})
  else()
    list(APPEND icon_pngs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${ARDENTIX_ICON}
  ${icon_commands}
  COMMAND ${ICOTOOL} --create --bit-depth=32 --output=${ARDENTIX_ICON} ${icon_pngs}
  DEPENDS ${RESOURCES_DIR}/emblem.svg
  COMMENT "Rendering the program's icon"
  VERBATIM)

# The manifest's assembly identity names the processor it was built for;
# Windows refuses to start a program whose own identity names another one.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ARDENTIX_MANIFEST_ARCH amd64)
else()
  set(ARDENTIX_MANIFEST_ARCH x86)
endif()

# The build date is the date of the commit built (or SOURCE_DATE_EPOCH, when
# set), so two builds of one commit carry the same one; the time of
# configuring only where there is no commit to ask.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
  if(NOT git_failed AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
string(TIMESTAMP ARDENTIX_BUILD_DATE "%Y-%m-%d" UTC)
# The same time goes into the image's header (the link writes none; the
# release step's objcopy would write the current time).
set(ARDENTIX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT ARDENTIX_SOURCE_DATE_EPOCH)
  set(ARDENTIX_SOURCE_DATE_EPOCH 0)
endif()
set(ARDENTIX_SUPPORT_URL "https://${KESTRUNE_WEB_HOST}")

# The manifest and the resources of one executable named NAME.exe that asks
# Windows for LEVEL ("requireAdministrator" or "asInvoker"); the .rc file's
# path in the variable named by OUT.
function(ardentix_resources name level out)
  set(ARDENTIX_EXECUTION_LEVEL ${level})
  set(ARDENTIX_PROGRAM_NAME ${name})
  set(ARDENTIX_MANIFEST ${RESOURCES_OUT}/${name}.manifest)
  configure_file(${RESOURCES_DIR}/ardentix.manifest.in ${ARDENTIX_MANIFEST} @ONLY)
  set(rc ${RESOURCES_OUT}/${name}.rc)
  configure_file(${RESOURCES_DIR}/ardentix.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ARDENTIX_ICON};${ARDENTIX_MANIFEST}")
  set(${out} ${rc} PARENT_SCOPE)
endfunction()

# The per-user companion: no window at all, started at a user's sign-in.
ardentix_resources(ArdentixUser asInvoker ARDENTIX_USER_RC)
add_executable(ardentix_user app/user_main.cpp ${ARDENTIX_USER_RC} ${ARDENTIX_ICON})
target_link_libraries(ardentix_user PRIVATE ardentix_core ardentix_assets ole32 oleaut32 uuid advapi32 user32)
set_target_properties(ardentix_user PROPERTIES OUTPUT_NAME ArdentixUser)
# Carried by the program in its release form (the release step below runs
# right after its link, before anything that depends on it).
ardentix_companion(ardentix_user)

ardentix_resources(Ardentix requireAdministrator ARDENTIX_RC)
add_executable(ardentix app/main.cpp app/host_win32.cpp ${PLATFORM_DIR}/window_select.cpp ${ARDENTIX_RC}
  ${ARDENTIX_ICON})
target_link_libraries(ardentix PRIVATE ardentix_core ardentix_assets ardentix_companion ole32 oleaut32 uuid advapi32 user32 gdi32)
set_target_properties(ardentix PROPERTIES OUTPUT_NAME Ardentix)


foreach(program IN ITEMS ardentix ardentix_user)
# GUI subsystem: no console opens. Standard output and error still reach a
# pipe or file that the starter hands over, and go nowhere otherwise.
# Everything but Windows' own DLLs is linked in.
target_link_options(${program} PRIVATE -mwindows -static -static-libgcc -static-libstdc++)

# What the image asks of Windows' loader: a base address of its own on every
# start (ASLR; the base relocations stay in the image), 64-bit addresses
# anywhere on the x64 twin, no code run from data pages (DEP), and no
# terminal-server compatibility shims.
target_link_options(${program} PRIVATE -Wl,--dynamicbase,--enable-reloc-section,--nxcompat,--tsaware)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_link_options(${program} PRIVATE -Wl,--high-entropy-va)
endif()

# The image's load configuration (platform/windows/load_config.cpp) sits in
# the core library, where nothing refers to it: the linker is told to take it
# (and fails when it is missing; i686 symbols carry a leading underscore).
# GNU ld then leaves the image's load configuration entry empty, so
# cmake/pe_load_config.py fills it in from the linker's map, right after the
# link and before any other step rewrites or signs the image.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(load_config_symbol _load_config_used)
else()
  set(load_config_symbol __load_config_used)
endif()
set(map ${CMAKE_CURRENT_BINARY_DIR}/${program}.map)
target_link_options(${program} PRIVATE -Wl,--require-defined=${load_config_symbol} -Wl,-Map=${map})
add_custom_command(TARGET ${program} POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/pe_load_config.py $<TARGET_FILE:${program}> ${map}
  COMMENT "Pointing the load configuration entry of ${program} at its structure"
  VERBATIM)

# The release form: debug information beside the program, stripped, signed
# when a certificate is configured.
include(${CMAKE_SOURCE_DIR}/cmake/release.cmake)
ardentix_release(${program})
endforeach()

# The Windows Installer package of the released (and signed) executable.
include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)
ardentix_package(ardentix)
