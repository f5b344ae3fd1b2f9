# Header-only libraries for the cross build come from Debian's native packages.
# The cross compiler must not see the whole of /usr/include (glibc headers would
# shadow the mingw ones), so it gets a folder holding links to those trees alone.
set(XINCLUDE ${CMAKE_BINARY_DIR}/xinclude)
file(MAKE_DIRECTORY ${XINCLUDE})
foreach(tree boost nlohmann)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${XINCLUDE}/${tree} SYMBOLIC)
endforeach()

set(ZLIB_USE_STATIC_LIBS ON)   # no zlib1.dll beside the program
find_package(ZLIB REQUIRED)   # libz-mingw-w64-dev, inside the mingw sysroot
find_package(Threads REQUIRED)

add_library(xdeps INTERFACE)
target_include_directories(xdeps SYSTEM INTERFACE ${XINCLUDE})
target_link_libraries(xdeps INTERFACE ZLIB::ZLIB Threads::Threads)

# The Windows platform layer's system libraries: COM and WMI for the process
# query (ole32, oleaut32, wbemuuid), the Task Scheduler's GUIDs (taskschd). All
# are system DLLs or static import data.
target_link_libraries(xdeps INTERFACE ole32 oleaut32 wbemuuid uuid taskschd)
