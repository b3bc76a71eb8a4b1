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
  list(JOIN QM6_TEST_LABELS ", " labels)
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "qm6_add_test: NAME and COMMAND are required")
  endif()
  if(NOT arg_LABELS)
    message(FATAL_ERROR "qm6_add_test(${arg_NAME}): no LABELS (one of: ${labels})")
  endif()
  foreach(label IN LISTS arg_LABELS)
    if(NOT label IN_LIST QM6_TEST_LABELS)
      message(FATAL_ERROR "qm6_add_test(${arg_NAME}): unknown label \"${label}\" (one of: ${labels})")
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
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 2)
      math(EXPR next "${at} + 1")
      list(GET arg_PROPERTIES ${at} property)
      list(GET arg_PROPERTIES ${next} value)
      set_property(TEST ${arg_NAME} PROPERTY ${property} ${value})
    endforeach()
  endif()
  set(builds ${arg_BUILDS})
  list(GET arg_COMMAND 0 program)
  if(TARGET ${program})
    list(PREPEND builds ${program})
  endif()
  list(JOIN builds " " builds)
  file(APPEND ${QM6_TEST_BUILDS_FILE} "${arg_NAME} ${builds}\n")
endfunction()
