# Third-party code for the Windows build, all from Debian: GoogleTest's sources
# (/usr/src/googletest), pugixml's source package (unpacked by scripts/windows into
# T32_PUGIXML_SOURCE) and nlohmann-json's headers (copied into T32_WIN_INCLUDE).
set(T32_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(T32_PUGIXML_SOURCE "" CACHE PATH "pugixml sources (the unpacked Debian source package)")
set(T32_WIN_INCLUDE "" CACHE PATH "Header-only libraries for the Windows build (nlohmann)")

if(T32_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${T32_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(NOT EXISTS ${T32_PUGIXML_SOURCE}/src/pugixml.cpp)
  message(FATAL_ERROR "T32_PUGIXML_SOURCE must name pugixml's sources (scripts/windows unpacks them)")
endif()
add_library(t32_pugixml STATIC ${T32_PUGIXML_SOURCE}/src/pugixml.cpp)
target_include_directories(t32_pugixml SYSTEM PUBLIC ${T32_PUGIXML_SOURCE}/src)
add_library(pugixml::pugixml ALIAS t32_pugixml)
# find_package(pugixml) in the layers finds the target above.
file(WRITE ${CMAKE_BINARY_DIR}/deps/pugixml/pugixml-config.cmake "")
set(pugixml_DIR ${CMAKE_BINARY_DIR}/deps/pugixml CACHE PATH "" FORCE)

if(T32_WIN_INCLUDE)
  include_directories(SYSTEM ${T32_WIN_INCLUDE})
endif()
# Windows 7 and later (WSAPoll, GetAdaptersAddresses); Winsock 2 before windows.h;
# localtime_r and gmtime_r from MinGW's time.h.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS)
file(WRITE ${CMAKE_BINARY_DIR}/windows-posix-only-tests.txt "")
