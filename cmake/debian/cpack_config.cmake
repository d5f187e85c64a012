# Read by cpack when it runs (CPACK_PROJECT_CONFIG_FILE): the Debian packages come only from a
# build configured for them, as the package preset is (for /usr, with DRUX_DEBIAN_PACKAGE). The
# default build's programs name their library by its path beside them, which is not where a
# package puts it, and dpkg-shlibdeps cannot follow that path.
if(NOT CPACK_DRUX_INSTALL_PREFIX STREQUAL "/usr" OR NOT CPACK_DRUX_DEBIAN_PACKAGE)
  message(FATAL_ERROR "This build is not configured for the Debian packages (CMAKE_INSTALL_PREFIX "
    "${CPACK_DRUX_INSTALL_PREFIX}, DRUX_DEBIAN_PACKAGE ${CPACK_DRUX_DEBIAN_PACKAGE}): build them with the package "
    "preset, cmake --preset package && cmake --build --preset package && cpack --preset package")
endif()
