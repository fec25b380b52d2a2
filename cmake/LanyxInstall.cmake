# Install rules: the exported headers, libQZLanyx.so with its version links,
# the QZDependCom folder beside it, a CMake package (QZLanyx::QZLanyx) and a
# pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS QZLanyx EXPORT QZLanyxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_BINARY_DIR}/lib/QZDependCom DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(LANYX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QZLanyx)
install(EXPORT QZLanyxTargets NAMESPACE QZLanyx:: DESTINATION ${LANYX_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QZLanyxConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QZLanyxConfig.cmake INSTALL_DESTINATION ${LANYX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QZLanyxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QZLanyxConfig.cmake ${CMAKE_BINARY_DIR}/QZLanyxConfigVersion.cmake
  DESTINATION ${LANYX_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place (relocatable).
file(RELATIVE_PATH LANYX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" LANYX_PC_TO_PREFIX "${LANYX_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/qzlanyx.pc.in ${CMAKE_BINARY_DIR}/qzlanyx.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qzlanyx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
