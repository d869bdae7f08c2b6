# GoogleTest as CMake finds an installed package; where none is installed for the target (the
# cross build: Debian ships GoogleTest for the host alone), built from its sources.
set(SX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built when no installed GoogleTest fits the target (Debian's googletest package)")

find_package(GTest QUIET)
if(NOT TARGET GTest::gtest_main OR NOT TARGET GTest::gmock)
  if(NOT EXISTS ${SX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest for the tests: install Debian's googletest and libgtest-dev "
                        "(scripts/bootstrap.sh), or set SX_GOOGLETEST_SOURCE_DIR")
  endif()
  set(gtest_disable_pthreads ${SX_WIN32} CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${SX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
