# The page: Vite builds web/ into dist/, then embed-assets turns dist/ into a generated
# source (brotli-compressed files with their request paths). The page is rebuilt when a
# web source changes; the source is regenerated when any file of dist/ changes (the tool
# writes a depfile naming them).

find_program(NPM_PROGRAM npm REQUIRED)

file(GLOB_RECURSE TARNVEL_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/src/*)
list(FILTER TARNVEL_WEB_SOURCES EXCLUDE REGEX "\\.test\\.[jt]sx?$")
list(APPEND TARNVEL_WEB_SOURCES
  ${CMAKE_SOURCE_DIR}/web/index.html
  ${CMAKE_SOURCE_DIR}/web/package.json
  ${CMAKE_SOURCE_DIR}/web/package-lock.json
  ${CMAKE_SOURCE_DIR}/web/vite.config.ts
  ${CMAKE_SOURCE_DIR}/web/tsconfig.json)
# The installed packages too: Vite leaves a font or image address it cannot resolve as it
# is, so a page built before `npm ci` ran would quietly lack its bundled files.
if(EXISTS ${CMAKE_SOURCE_DIR}/web/node_modules/.lock-stamp)
  list(APPEND TARNVEL_WEB_SOURCES ${CMAKE_SOURCE_DIR}/web/node_modules/.lock-stamp)
endif()

set(TARNVEL_PAGE_STAMP ${CMAKE_BINARY_DIR}/generated/page-build.stamp)
add_custom_command(
  OUTPUT ${TARNVEL_PAGE_STAMP} ${CMAKE_SOURCE_DIR}/dist/index.html
  COMMAND ${NPM_PROGRAM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${TARNVEL_PAGE_STAMP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  DEPENDS ${TARNVEL_WEB_SOURCES}
  COMMENT "Building the page (web/ -> dist/)"
  VERBATIM)

add_executable(embed-assets tools/embed-assets/main.cpp)
target_compile_options(embed-assets PRIVATE ${TARNVEL_WARNINGS})
target_link_libraries(embed-assets PRIVATE PkgConfig::BROTLI)

set(TARNVEL_PAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${TARNVEL_PAGE_SOURCE}
  COMMAND embed-assets ${CMAKE_SOURCE_DIR}/dist ${TARNVEL_PAGE_SOURCE}
          ${CMAKE_BINARY_DIR}/generated/embedded_assets.d
  DEPENDS embed-assets ${TARNVEL_PAGE_STAMP} ${CMAKE_SOURCE_DIR}/dist/index.html
  DEPFILE ${CMAKE_BINARY_DIR}/generated/embedded_assets.d
  COMMENT "Embedding dist/ into the program"
  VERBATIM)
