# Every test is registered through qm6_add_test, so that none can be added without the labels the
# suites select by (scripts/test --quick, scripts/test-arm64): a test without a known label would
# silently drop out of them.
#
#   qm6_add_test(NAME name COMMAND program args... LABELS label...
#                [BUILDS target...] [PROPERTIES property value ...])
#
# unit: needs no server; host: runs host programs (python, a shell, the test program again), which
# the arm64 run under qemu-user cannot start; server: needs the local S3 server (fixture
# s3_server); soak, tsan: long runs of their own, only on request.
set(QM6_TEST_LABELS unit host server soak tsan)

# What each test needs built, one line per test, "NAME TARGET...": its program when that is a
# target, and those named after BUILDS. scripts/test-arm64 builds exactly these.
set(QM6_TEST_BUILDS_FILE ${CMAKE_BINARY_DIR}/qm6-test-builds.txt)
file(WRITE ${QM6_TEST_BUILDS_FILE} "")

function(qm6_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "COMMAND;LABELS;BUILDS;PROPERTIES")
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "qm6_add_test: NAME and COMMAND are required")
  endif()
  if(NOT arg_LABELS)
    message(FATAL_ERROR "qm6_add_test(${arg_NAME}): no LABELS (one of: ${QM6_TEST_LABELS})")
  endif()
  foreach(label IN LISTS arg_LABELS)
    if(NOT label IN_LIST QM6_TEST_LABELS)
      message(FATAL_ERROR "qm6_add_test(${arg_NAME}): unknown label \"${label}\" (one of: ${QM6_TEST_LABELS})")
    endif()
  endforeach()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  set_property(TEST ${arg_NAME} PROPERTY LABELS ${arg_LABELS})
  # Pairs; a value that is a list (ENVIRONMENT "A=1;B=2") stays one value.
  list(LENGTH arg_PROPERTIES count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "qm6_add_test(${arg_NAME}): PROPERTIES takes property-value pairs")
  endif()
  while(arg_PROPERTIES)
    list(POP_FRONT arg_PROPERTIES property value)
    set_property(TEST ${arg_NAME} PROPERTY ${property} ${value})
  endwhile()
  set(builds ${arg_BUILDS})
  list(GET arg_COMMAND 0 program)
  if(TARGET ${program})
    list(PREPEND builds ${program})
  endif()
  list(JOIN builds " " builds)
  file(APPEND ${QM6_TEST_BUILDS_FILE} "${arg_NAME} ${builds}\n")
endfunction()
