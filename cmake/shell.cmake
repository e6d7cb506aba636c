# The desktop shell stand-in (GTK 3 + WebKitGTK) and the executable.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

file(GLOB_RECURSE PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/secret/*.cpp)
add_library(launcher_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(launcher_platform PRIVATE ${TARNVEL_WARNINGS})
target_link_libraries(launcher_platform PUBLIC launcher_core PkgConfig::WEBKIT)

# Start-up lives in src/main.cpp; until it exists a temporary entry wires the shell with a
# handler that answers only the version.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/main.cpp)
  add_executable(tarnvel-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp)
else()
  add_executable(tarnvel-launcher tools/launcher-entry/main.cpp)
  target_include_directories(tarnvel-launcher PRIVATE ${CMAKE_SOURCE_DIR}/tools)
endif()
target_compile_options(tarnvel-launcher PRIVATE ${TARNVEL_WARNINGS})
# Start-up in the core calls into the platform layer and back: link the two as a group.
target_link_libraries(tarnvel-launcher PRIVATE "$<LINK_GROUP:RESCAN,launcher_platform,launcher_core>")
