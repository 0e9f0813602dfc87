# The libraries of the Windows build, from the prefixes scripts/windows-toolchain.sh prepares:
# OpenSSL 3 as static libraries, nlohmann/json's header alone, GoogleTest from Debian's sources.
set(TESK_MINGW_OPENSSL "" CACHE PATH "Prefix of the static OpenSSL 3 built for MinGW")
set(TESK_MINGW_JSON "" CACHE PATH "Include directory that holds only nlohmann/json.hpp")
set(TESK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (libgtest-dev)")
foreach(required TESK_MINGW_OPENSSL TESK_MINGW_JSON)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set: build with scripts/build-windows.sh")
  endif()
endforeach()

# Windows Sockets; the system certificate store (platform/truststore_win32.cc).
set(tesk_platform_system_libraries ws2_32 crypt32)

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${TESK_MINGW_OPENSSL}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${TESK_MINGW_OPENSSL}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${TESK_MINGW_OPENSSL}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${TESK_MINGW_OPENSSL}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TESK_MINGW_JSON})

# GoogleTest built with the cross compiler; its own CMake names the GTest:: targets.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TESK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Tests run under Wine with a prefix of this build tree's own and the code page 932 locale.
find_program(TESK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(TESK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix for the tests")
if(TESK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${TESK_WINEPREFIX} WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 ${TESK_WINE})
endif()
