# Registers a GoogleTest program with CTest one test suite at a time: each suite runs in one process of its own
# (--gtest_filter=Suite.*), so a program is started once per suite rather than once per test case. A start of an
# instrumented test program costs far more than most of its tests; every case still runs, and a failing case is
# named in the output ("[  FAILED  ] Suite.Case"). The cases of a value-parameterised suite (the corpus shards) keep
# a process each: they are few and long, and run side by side.
#
# Read by CTest when it loads the tests (the program must be built first): the program lists its tests, and the
# list is kept next to the program until the program changes.
#   zelto_register_suites(PROGRAM LIST_FILE WORKING_DIR LABEL [ENVIRONMENT...])

function(zelto_register_suites program list_file working_dir label)
  set(environment ${ARGN})
  if(NOT EXISTS "${program}")
    get_filename_component(missing "${program}" NAME)
    add_test(${missing}_NOT_BUILT ${missing}_NOT_BUILT)
    return()
  endif()
  if(NOT EXISTS "${list_file}" OR NOT "${list_file}" IS_NEWER_THAN "${program}"
     OR NOT "${list_file}" IS_NEWER_THAN "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    execute_process(COMMAND "${program}" --gtest_list_tests
                    WORKING_DIRECTORY "${working_dir}" TIMEOUT 60
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listing}")
    endif()
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" listing "${listing}")
    set(script "")
    set(suite "")
    set(params "")
    set(env_args "")
    foreach(item IN LISTS environment)
      string(APPEND env_args " [==[${item}]==]")
    endforeach()
    set(props "PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==] LABELS ${label} ENVIRONMENT${env_args}")
    foreach(line IN LISTS listing)
      if(line MATCHES "^Running main|^$")
        continue()
      elseif(line MATCHES "^([^ ]+)\\.( .*)?$")
        # a suite, "Suite." (typed suites carry a comment after it)
        set(suite "${CMAKE_MATCH_1}")
        string(APPEND script "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
                             "set_tests_properties([==[${suite}]==] ${props})\n")
      elseif(line MATCHES "^  ([^ ]+)  # GetParam\\(\\)")
        # a case of a value-parameterised suite: a process of its own (the suite's entry is dropped below)
        set(case "${suite}.${CMAKE_MATCH_1}")
        list(APPEND params "${suite}")
        string(APPEND script "add_test([==[${case}]==] [==[${program}]==] [==[--gtest_filter=${case}]==])\n"
                             "set_tests_properties([==[${case}]==] ${props})\n")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES params)
    foreach(suite IN LISTS params)
      string(REPLACE "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
                     "" script "${script}")
      string(REPLACE "set_tests_properties([==[${suite}]==] ${props})\n" "" script "${script}")
    endforeach()
    file(WRITE "${list_file}" "${script}")
  endif()
  include("${list_file}")
endfunction()
