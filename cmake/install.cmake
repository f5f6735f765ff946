# `cmake --install`: the core as a C/C++ library. Into the prefix go the
# public header (quarvo.h, nothing private), the static library
# (libquarvo.a), a CMake package (find_package(quarvo CONFIG) gives the
# target quarvo::core) and a pkg-config file (quarvo.pc). The library is
# C++: a program linking it needs the C++ runtime, which the CMake target
# brings by itself and the pkg-config file names.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A test build reads QUARVO_FAMILY and may stop the process over it (see
# core/family.cpp): no such library is installed.
if(QUARVO_FAMILY_SETTING)
  install(CODE [[message(FATAL_ERROR "this is a development build (its core reads QUARVO_FAMILY): \
configure the library to install with -DQUARVO_DEV=OFF")]])
endif()

set(QUARVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarvo)

# The C++ runtime, named on the installed target so that a project that
# enables C alone links it too (CMake links a C++ static library's runtime
# only where C++ is enabled).
target_link_libraries(quarvo_core INTERFACE $<INSTALL_INTERFACE:stdc++>)

install(TARGETS quarvo_core EXPORT quarvoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/core/quarvo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT quarvoTargets NAMESPACE quarvo:: DESTINATION ${QUARVO_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quarvoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quarvoConfig.cmake INSTALL_DESTINATION ${QUARVO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quarvoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarvoConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/quarvoConfigVersion.cmake
  DESTINATION ${QUARVO_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from where it lies, so that the
# installed tree can be moved.
file(RELATIVE_PATH QUARVO_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QUARVO_PC_TO_PREFIX "${QUARVO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarvo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quarvo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
