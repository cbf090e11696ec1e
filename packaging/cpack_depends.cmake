# Read by cpack for each generator: the shared-library dependencies that
# scripts/package.sh found with dpkg-shlibdeps join the package's own.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT EXISTS "${CPACK_RUNNOCH_SHLIBS_FILE}")
    message(FATAL_ERROR "${CPACK_RUNNOCH_SHLIBS_FILE} is missing: build the package with scripts/package.sh")
  endif()
  file(READ "${CPACK_RUNNOCH_SHLIBS_FILE}" runnoch_shlibs)
  string(STRIP "${runnoch_shlibs}" runnoch_shlibs)
  if(runnoch_shlibs)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${runnoch_shlibs}")
  endif()
endif()
