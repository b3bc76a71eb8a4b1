# mozjpeg, built from the pinned source tarball of its npm package.
# Debian's libjpeg has the same header and symbol names: mixing the two links and then crashes,
# so mozjpeg's headers live under include/mozjpeg and its static library is linked by full path.
include(ExternalProject)

set(MOZJPEG_SHA256 8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73)
set(MOZJPEG_TARBALL ${PROJECT_SOURCE_DIR}/.deps/mozjpeg.tar.gz)
if(NOT EXISTS ${MOZJPEG_TARBALL})
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-mozjpeg RESULT_VARIABLE fetch_rc)
  if(NOT fetch_rc EQUAL 0)
    message(FATAL_ERROR "could not fetch the mozjpeg source (scripts/fetch-mozjpeg)")
  endif()
endif()

set(MOZJPEG_PREFIX ${CMAKE_BINARY_DIR}/mozjpeg)
set(MOZJPEG_LIBRARY ${MOZJPEG_PREFIX}/lib/libjpeg.a)
set(mozjpeg_host_args)
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  set(mozjpeg_host_args --host=${CMAKE_LIBRARY_ARCHITECTURE})
endif()

ExternalProject_Add(mozjpeg_ext
  URL ${MOZJPEG_TARBALL}
  URL_HASH SHA256=${MOZJPEG_SHA256}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  # No floating-point contraction: arm64 compilers fuse multiply-adds by default (x86-64 has no
  # FMA in its baseline), which changes the trellis quantiser's float costs and so the output bytes.
  CONFIGURE_COMMAND env CC=${CMAKE_C_COMPILER} CFLAGS=-O2\ -fPIC\ -ffp-contract=off
    <SOURCE_DIR>/configure --enable-static --disable-shared --without-turbojpeg --with-pic
    --prefix=${MOZJPEG_PREFIX} --includedir=${MOZJPEG_PREFIX}/include/mozjpeg
    --libdir=${MOZJPEG_PREFIX}/lib ${mozjpeg_host_args}
  # Configure runs again when the flags above change, but make would then keep every object built with
  # the old flags (they depend on the sources only), and with them the old arithmetic: start clean.
  COMMAND make clean
  BUILD_COMMAND make -j2
  INSTALL_COMMAND make install
  BUILD_BYPRODUCTS ${MOZJPEG_LIBRARY}
  LOG_CONFIGURE TRUE LOG_BUILD TRUE LOG_INSTALL TRUE LOG_OUTPUT_ON_FAILURE TRUE
)

file(MAKE_DIRECTORY ${MOZJPEG_PREFIX}/include/mozjpeg)
add_library(mozjpeg STATIC IMPORTED GLOBAL)
set_target_properties(mozjpeg PROPERTIES
  IMPORTED_LOCATION ${MOZJPEG_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${MOZJPEG_PREFIX}/include)
add_dependencies(mozjpeg mozjpeg_ext)
