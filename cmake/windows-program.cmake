# Ardentix.exe: the program for Windows, statically linked.
add_executable(ardentix app/main.cpp ${PLATFORM_DIR}/window_select.cpp)
target_link_libraries(ardentix PRIVATE ardentix_core ardentix_assets)
set_target_properties(ardentix PROPERTIES OUTPUT_NAME Ardentix)
target_link_options(ardentix PRIVATE -static -static-libgcc -static-libstdc++)
