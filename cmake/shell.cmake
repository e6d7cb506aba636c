# The desktop shell stand-in (GTK 3 + WebKitGTK) in launcher_platform, and the executable.
# Include after launcher_platform is defined when other stand-ins define it first.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

if(NOT TARGET launcher_platform)
  add_library(launcher_platform STATIC)
  target_compile_options(launcher_platform PRIVATE ${TARNVEL_WARNINGS})
  target_link_libraries(launcher_platform PUBLIC launcher_core)
endif()
file(GLOB_RECURSE GTK_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp)
target_sources(launcher_platform PRIVATE ${GTK_SHELL_SOURCES})
target_link_libraries(launcher_platform PUBLIC PkgConfig::WEBKIT)

add_executable(tarnvel-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_compile_options(tarnvel-launcher PRIVATE ${TARNVEL_WARNINGS})
target_link_libraries(tarnvel-launcher PRIVATE launcher_platform)
