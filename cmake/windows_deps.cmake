# Dependencies of the Windows cross build. The header libraries (JSON, fmt
# and, for the market-data stream, Boost) come from the build machine's Debian
# packages, seen through a folder of their own so that no Linux system header
# reaches the MinGW compiler; fmt is used header only. GoogleTest is built from Debian's source package with the same compiler.
set(moru_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${moru_host_headers})
set(moru_host_header_dirs nlohmann fmt)
if(MORU_STREAM AND MORU_BUILD_TRANSPORT)
  list(APPEND moru_host_header_dirs boost)
endif()
foreach(dir IN LISTS moru_host_header_dirs)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: install the Debian package that holds it")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${moru_host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${moru_host_headers})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${moru_host_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
if(MORU_STREAM AND MORU_BUILD_TRANSPORT)
  # Beast and Asio are header only; Asio's sockets need Winsock and its extensions.
  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers SYSTEM INTERFACE ${moru_host_headers})
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
  add_library(Boost::boost ALIAS Boost::headers)
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The transport and the window: the libraries scripts/windows-deps builds from
# Debian's source packages into the tree named by MORU_WINDOWS_DEPS. They are
# static (but Qt) and their own needs of Windows libraries are listed here,
# since their pkg-config files name them only as private flags.
if(MORU_BUILD_TRANSPORT)
  if(NOT MORU_WINDOWS_DEPS OR NOT EXISTS ${MORU_WINDOWS_DEPS}/.complete)
    message(FATAL_ERROR "MORU_WINDOWS_DEPS must name the tree that scripts/windows-deps builds")
  endif()
  function(moru_windows_library target file)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${MORU_WINDOWS_DEPS}/lib/${file})
    target_include_directories(${target} SYSTEM INTERFACE ${MORU_WINDOWS_DEPS}/include)
    target_link_libraries(${target} INTERFACE ${ARGN})
  endfunction()
  moru_windows_library(ZLIB::ZLIB libz.a)
  moru_windows_library(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 advapi32 user32 bcrypt)
  moru_windows_library(OpenSSL::SSL libssl.a OpenSSL::Crypto)
  moru_windows_library(CURL::libcurl libcurl.a ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
  target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
  moru_windows_library(PkgConfig::LIBZIP libzip.a ZLIB::ZLIB bcrypt advapi32)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${MORU_WINDOWS_DEPS}/include)
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 crypt32)
  # Qt's host tools (moc, uic, rcc) are Debian's own of the same version.
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()
