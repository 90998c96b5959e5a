# Defaults of the Apple build that take effect only when set before project():
# include this file from the top-level CMakeLists.txt ahead of project().
# They are cache entries, so -D on the command line overrides them. APPLE is
# not known yet here, hence the test of the system names.
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Darwin" OR CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(CMAKE_OSX_ARCHITECTURES "x86_64" CACHE STRING "Architectures of the macOS build")
  set(CMAKE_OSX_DEPLOYMENT_TARGET "10.10" CACHE STRING "Oldest macOS the build runs on")
endif()
