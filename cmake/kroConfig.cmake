# Package configuration of an installed KRO: find_package(kro) defines kro::kro, the
# static library with its include folders.
include("${CMAKE_CURRENT_LIST_DIR}/kroTargets.cmake")
