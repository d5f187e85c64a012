# Removes what the last install of this build put in place, as its install_manifest.txt lists
# it, and then the folders that this install made (install_folders.txt, written by the install)
# once they are empty, deepest first. Folders that were there before the install stay, empty or
# not. A file of the manifest that is not there is named: it was removed already, or the
# manifest is not of the install you meant.
# Run by the uninstall target, in the build folder, with DESTDIR as the install had it:
#   cmake --build BUILD --target uninstall
# -DDRUX_INSTALL_COMPONENT=NAME: the install of that one component instead (its manifest is
# install_manifest_NAME.txt), as the tests install.
if(DRUX_INSTALL_COMPONENT)
  set(suffix "_${DRUX_INSTALL_COMPONENT}")
endif()
set(manifest "${CMAKE_CURRENT_BINARY_DIR}/install_manifest${suffix}.txt")
set(folders_file "${CMAKE_CURRENT_BINARY_DIR}/install_folders${suffix}.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: no ${manifest} (this build was not installed)")
endif()

file(STRINGS "${manifest}" installed)
set(missing "")
set(library_folders "")
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    if(file MATCHES "/libdrux_monitor\\.so[^/]*$")
      cmake_path(GET file PARENT_PATH folder)
      list(APPEND library_folders "${folder}")
    endif()
  else()
    list(APPEND missing "${path}")
  endif()
endforeach()

if(EXISTS "${folders_file}")
  file(STRINGS "${folders_file}" made)
  # Deepest first: a folder's own folders go before it.
  list(SORT made ORDER DESCENDING)
  foreach(folder IN LISTS made)
    set(path "$ENV{DESTDIR}${folder}")
    file(GLOB left LIST_DIRECTORIES true "${path}/*" "${path}/.*")
    if(IS_DIRECTORY "${path}" AND NOT left)
      message(STATUS "Removing ${path}/")
      file(REMOVE_RECURSE "${path}")  # empty, as just seen
    endif()
  endforeach()
else()
  message(STATUS "No ${folders_file}: the folders that the install made stay")
endif()

# A library removed from a folder that the loader searches through its cache: the cache is
# refreshed (as root; anyone else is told to), so that ldconfig -p no longer lists it.
list(REMOVE_DUPLICATES library_folders)
foreach(DRUX_LIBRARY_FOLDER IN LISTS library_folders)
  include(${CMAKE_CURRENT_LIST_DIR}/refresh_loader_cache.cmake)
endforeach()

list(LENGTH installed listed)
list(LENGTH missing not_there)
if(not_there GREATER 0)
  # Unformatted, one file a line, on standard error.
  list(JOIN missing "\n  " names)
  message(NOTICE "Uninstall: ${not_there} of the ${listed} files that ${manifest} lists were not there "
    "(removed already, or the manifest is not of the install you meant):\n  ${names}")
endif()
