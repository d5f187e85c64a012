# Removes what the last install of this build put in place, as its install_manifest.txt lists it,
# and this project's own folders once they are empty. Folders shared with other software
# (bin, include, the man sections) stay, even empty: the install may not have made them.
# Run by the uninstall target, with DESTDIR as the install had it:
#   cmake --build BUILD --target uninstall
# DRUX_PACKAGE_DIR, DRUX_DOCDIR: this project's folders, relative to the prefix the install used.
set(manifest "${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: no ${manifest} (this build was not installed)")
endif()
file(STRINGS "${manifest}" installed)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
# The prefix the manifest's files were installed under: the header's path without its tail.
list(FILTER installed INCLUDE REGEX "/drux_monitor\\.h$")
if(installed)
  list(GET installed 0 header)
  string(REGEX REPLACE "/${DRUX_INCLUDEDIR}/drux_monitor\\.h$" "" prefix "${header}")
  foreach(folder IN ITEMS "${DRUX_PACKAGE_DIR}" "${DRUX_DOCDIR}")
    set(path "$ENV{DESTDIR}${prefix}/${folder}")
    file(GLOB left "${path}/*")
    if(IS_DIRECTORY "${path}" AND NOT left)
      message(STATUS "Removing ${path}/")
      file(REMOVE_RECURSE "${path}")
    endif()
  endforeach()
endif()
