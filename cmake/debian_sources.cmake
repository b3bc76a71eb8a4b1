# Libraries built from Debian's source packages (scripts/fetch-debian-source), where Debian ships no
# static archive or one that drags in far more than the function uses:
#   CURL::libcurl  libcurl for HTTP and HTTPS only, over OpenSSL and zlib, as a static library;
#   qm6_spng       libspng as a static library.
# The patched sources are unpacked once per checkout under .deps/; each build folder compiles them
# once.
include(ExternalProject)

function(qm6_debian_source package out_var)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source ${package}
    OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${tree}")
    message(FATAL_ERROR "could not fetch Debian's ${package} source (scripts/fetch-debian-source ${package})")
  endif()
  set(${out_var} ${tree} PARENT_SCOPE)
endfunction()

# libcurl. Everything the function does not speak is left out, so that no code for it is linked or
# loaded: other protocols, LDAP, Kerberos, SASL, SSH, IDN, PSL, brotli, zstd and HTTP/2 (the function
# makes one request at a time per connection). The CA defaults are Debian's; the S3 and reporting
# clients name the bundle they found themselves. (Debian's last two patches rename the library for
# its GnuTLS and NSS flavours in the autotools files, which this CMake build does not read.)
qm6_debian_source(curl QM6_CURL_SOURCE)
set(QM6_CURL_PREFIX ${CMAKE_BINARY_DIR}/curl)
set(QM6_CURL_LIBRARY ${QM6_CURL_PREFIX}/lib/libcurl.a)
set(curl_toolchain_args)
if(CMAKE_TOOLCHAIN_FILE)
  set(curl_toolchain_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
ExternalProject_Add(curl_ext
  SOURCE_DIR ${QM6_CURL_SOURCE}
  DOWNLOAD_COMMAND ""
  CMAKE_ARGS
    ${curl_toolchain_args}
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${QM6_CURL_PREFIX}
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_CURL_EXE=OFF
    -DBUILD_TESTING=OFF
    -DHTTP_ONLY=ON
    -DCURL_USE_OPENSSL=ON
    -DCURL_ZLIB=ON
    -DUSE_NGHTTP2=OFF
    -DCURL_BROTLI=OFF
    -DCURL_ZSTD=OFF
    -DUSE_LIBIDN2=OFF
    -DCURL_USE_LIBPSL=OFF
    -DUSE_LIBRTMP=OFF
    -DCURL_USE_LIBSSH2=OFF
    -DCURL_USE_LIBSSH=OFF
    -DCURL_USE_GSSAPI=OFF
    -DCURL_DISABLE_LDAP=ON
    -DCURL_DISABLE_LDAPS=ON
    -DENABLE_UNIX_SOCKETS=OFF
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
    -DCURL_CA_PATH=/etc/ssl/certs
    -DCURL_CA_FALLBACK=OFF
  BUILD_BYPRODUCTS ${QM6_CURL_LIBRARY}
  LOG_CONFIGURE TRUE LOG_BUILD TRUE LOG_INSTALL TRUE LOG_OUTPUT_ON_FAILURE TRUE
)
file(MAKE_DIRECTORY ${QM6_CURL_PREFIX}/include)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${QM6_CURL_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${QM6_CURL_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
add_dependencies(CURL::libcurl curl_ext)

# libspng: one C file. Built here with the options of Debian's own build (zlib, no miniz).
qm6_debian_source(libspng QM6_SPNG_SOURCE)
add_library(qm6_spng STATIC ${QM6_SPNG_SOURCE}/spng/spng.c)
target_include_directories(qm6_spng SYSTEM PUBLIC ${QM6_SPNG_SOURCE}/spng)
target_compile_definitions(qm6_spng PUBLIC SPNG_STATIC)
target_link_libraries(qm6_spng PUBLIC ZLIB::ZLIB m)
