# The fuzz build links the core without building the page: an empty asset table.
set(TARNVEL_PAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
file(WRITE ${TARNVEL_PAGE_SOURCE}.in [=[
#include "platform/assets.hpp"

namespace platform {
std::span<const AssetEntry> embedded_assets() { return {}; }
}  // namespace platform
]=])
configure_file(${TARNVEL_PAGE_SOURCE}.in ${TARNVEL_PAGE_SOURCE} COPYONLY)
