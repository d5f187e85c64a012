# Cross-compiling the 32-bit Windows build with mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
find_program(DRUX_MINGW_CXX i686-w64-mingw32-g++-posix)
find_program(DRUX_MINGW_CC i686-w64-mingw32-gcc-posix)
if(NOT DRUX_MINGW_CXX OR NOT DRUX_MINGW_CC)
  message(FATAL_ERROR "The Windows build needs mingw-w64 for 32-bit Windows, which is missing. As root: "
    "apt-get install g++-mingw-w64-i686-posix mingw-w64-tools (scripts/test installs them; "
    "scripts/test --linux runs everything else without them).")
endif()
set(CMAKE_C_COMPILER ${DRUX_MINGW_CC})
set(CMAKE_CXX_COMPILER ${DRUX_MINGW_CXX})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
