# Run at the end of an install (install(CODE) includes it, with DRUX_LIBDIR the library's
# folder relative to the prefix). Installed into a folder that the loader's configuration lists
# (/usr/local/lib, say), the library is found by the programs built against it only once the
# loader's cache knows it: as root, the cache is refreshed here, as libtool's installs do; as
# anyone else, the install says to. An install into a folder of its own needs nothing (the
# programs carry an RPATH; other programs are told in the README), and neither does one into
# DESTDIR, a package's staging folder, whose package refreshes the cache when it is installed.
# The uninstall includes it too, with DRUX_LIBRARY_FOLDER the folder that it removed the library
# from: the cache must forget the library as it had to learn it.
if(DRUX_LIBRARY_FOLDER)
  set(libdir "${DRUX_LIBRARY_FOLDER}")
else()
  set(libdir "${CMAKE_INSTALL_PREFIX}/${DRUX_LIBDIR}")
endif()
find_program(DRUX_LDCONFIG ldconfig PATHS /sbin /usr/sbin NO_CACHE)
if("$ENV{DESTDIR}" STREQUAL "" AND DRUX_LDCONFIG AND IS_DIRECTORY "${libdir}")
  # The folders the loader searches, as ldconfig lists them ("/usr/local/lib: (from ...)"),
  # without writing its cache (-N) or any link (-X).
  execute_process(COMMAND "${DRUX_LDCONFIG}" -N -X -v OUTPUT_VARIABLE listing ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)/[^:\n]*:" searched "${listing}")
  file(REAL_PATH "${libdir}" ours)
  set(listed NO)
  foreach(folder IN LISTS searched)
    string(REGEX REPLACE "^\n|:$" "" folder "${folder}")
    if(IS_DIRECTORY "${folder}")
      file(REAL_PATH "${folder}" folder)  # /lib is /usr/lib on a merged /usr
      if(folder STREQUAL ours)
        set(listed YES)
      endif()
    endif()
  endforeach()
  if(listed)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0")
      message(STATUS "Refreshing the loader's cache for ${libdir}: ldconfig")
      execute_process(COMMAND "${DRUX_LDCONFIG}")
    else()
      message(STATUS "${libdir} is a folder the loader searches through its cache: as root, run ldconfig, "
        "or programs built against the library will not find it")
    endif()
  endif()
endif()
