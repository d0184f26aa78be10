# GoogleTest for the test binaries: Debian's prebuilt library, or, when
# KELVO_GTEST_SOURCE names Debian's googletest sources (/usr/src/googletest), built
# here under this build's own compiler and flags. A build against libc++ needs the
# latter: the prebuilt library is compiled against libstdc++.
set(KELVO_GTEST_SOURCE "" CACHE PATH "GoogleTest sources to build with the project instead of the installed library")
if(KELVO_GTEST_SOURCE)
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${KELVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # Its death tests use Linux's clone() where available; without GNU extensions
    # they take the fork() path, as on macOS.
    target_compile_definitions(gtest PUBLIC GTEST_HAS_CLONE=0)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
