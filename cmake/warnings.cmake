# Warnings for the project's own targets (third-party code is built elsewhere).
add_library(qm6_warnings INTERFACE)
target_compile_options(qm6_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${QM6_WERROR}>:-Werror>)
option(QM6_WERROR "Treat warnings as errors" OFF)
