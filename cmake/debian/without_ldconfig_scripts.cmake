# Run by cpack once the packages are built (CPACK_POST_BUILD_SCRIPTS, with CPACK_PACKAGE_FILES).
# CPack gives every package that holds a library in /usr/lib a postinst and a postrm that call
# ldconfig, whatever the package asks for; the runtime package has dpkg's ldconfig trigger
# instead (its triggers file), which runs ldconfig once at the end of dpkg's run. So those two
# scripts are taken out of the built package again, and nothing else of it changes.
find_program(DRUX_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DRUX_DPKG_DEB}" --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(scripts "")
  foreach(script IN ITEMS postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      if(text MATCHES "ldconfig")
        list(APPEND scripts "${tree}/DEBIAN/${script}")
      endif()
    endif()
  endforeach()
  if(scripts)
    file(REMOVE ${scripts})
    execute_process(COMMAND "${DRUX_DPKG_DEB}" --root-owner-group --build "${tree}" "${package}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
