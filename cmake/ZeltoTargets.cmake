# Helpers that turn the folder layout into targets, so adding a source file never needs a CMake edit.

# All .c/.cpp files below a folder.
function(zelto_collect_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One program per .cpp file directly in the folder; a sub-folder with a main.cpp is one program of its own.
# Each links the library target given.
function(zelto_add_programs dir library)
  file(GLOB singles CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(src IN LISTS singles)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${library})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*)
  foreach(sub IN LISTS subdirs)
    if(IS_DIRECTORY ${sub} AND EXISTS ${sub}/main.cpp)
      get_filename_component(name ${sub} NAME)
      file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${sub}/*.cpp)
      add_executable(${name} ${srcs})
      target_link_libraries(${name} PRIVATE ${library})
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# tests/<subsystem>/*.cpp -> one GoogleTest program per subsystem, its tests labelled with the folder name.
function(zelto_add_test_programs)
  set(ZELTO_TEST_BATCH 8 CACHE STRING "Test files compiled together in one unit")
  # CTest runs each test suite in one process; ON registers every test case as a CTest test of its own (ctest -R
  # Suite.Case), at the price of a program start per case.
  option(ZELTO_TEST_EACH_CASE "One CTest test per test case instead of per test suite" OFF)
  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
  foreach(sub IN LISTS subdirs)
    get_filename_component(name ${sub} NAME)
    if(NOT IS_DIRECTORY ${sub} OR name STREQUAL "testkit")
      continue()
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${sub}/*.cpp)
    # tests/<subsystem>/addins/*.cpp: add-in module libraries that the test hosts load, one per file
    # (libzelto_test_<name>.so in the build's tests/addins), linked against the shared platform library.
    # tests/<subsystem>/programs/*.cpp: programs of their own that CMakeLists.txt builds and tests.
    list(FILTER srcs EXCLUDE REGEX "/addins/|/programs/")
    if(NOT srcs)
      continue()
    endif()
    add_executable(test_${name} ${srcs})
    target_link_libraries(test_${name} PRIVATE zelto_testkit GTest::gtest_main)
    file(GLOB addins CONFIGURE_DEPENDS ${sub}/addins/*.cpp)
    foreach(addin IN LISTS addins)
      get_filename_component(addin_name ${addin} NAME_WE)
      add_library(zelto_test_${addin_name} MODULE ${addin})
      target_link_libraries(zelto_test_${addin_name} PRIVATE zelto_platform)
      # The add-in's own test modules (the recording note worker) call into the library the host loaded.
      if(name STREQUAL "addin")
        target_link_libraries(zelto_test_${addin_name} PRIVATE zelto)
      endif()
      set_target_properties(zelto_test_${addin_name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/addins)
      add_dependencies(test_${name} zelto_test_${addin_name})
    endforeach()
    # The test host the multi-process tests start.
    if(TARGET emhost)
      add_dependencies(test_${name} emhost)
    endif()
    set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(test_env "ZELTO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    if(ZELTO_TEST_EACH_CASE)
      gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS ${name} ENVIRONMENT "${test_env}")
    else()
      # One CTest test per test suite (cmake/ZeltoTestSuites.cmake), listed when CTest starts.
      set(suites_file ${CMAKE_BINARY_DIR}/test_${name}_suites.cmake)
      file(WRITE ${suites_file}
           "include([==[${CMAKE_SOURCE_DIR}/cmake/ZeltoTestSuites.cmake]==])\n"
           "zelto_register_suites([==[${CMAKE_BINARY_DIR}/tests/test_${name}]==] "
           "[==[${CMAKE_BINARY_DIR}/test_${name}_list.cmake]==] [==[${CMAKE_BINARY_DIR}]==] ${name} "
           "[==[ZELTO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}]==] [==[ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR}]==])\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
    endif()

    # Test files are compiled a few at a time (the test framework's headers are read once per batch: a name private
    # to one test file must not clash with another file's of the folder), and the programs are linked at a fixed
    # address: a position-independent test program spends most of each start, and CTest starts it once per test,
    # relocating its million pointers.
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZELTO_TEST_BATCH})
    target_link_options(test_${name} PRIVATE -no-pie)
  endforeach()
endfunction()

# fuzz/<subsystem>_<name>.cpp -> a fuzz target. Built with libFuzzer when asked (clang), otherwise with a
# small driver that replays the corpus and then a given number of random inputs; the latter runs in the test suite,
# the same inputs on every machine, so its time is bounded by its inputs, not by the clock. With libFuzzer, the
# target fuzz_all builds them all (make fuzz runs each one for a given time).
#
# The random inputs of each target in the test suite: about what 3 s of a quiet machine run under the sanitizers
# (a target not named here runs ZELTO_FUZZ_RUNS). The limit of each test leaves room for a machine many times slower.
set(ZELTO_FUZZ_RUNS_OF
    builders_describe=100000 builders_fielddisplay=8000 builders_fontspec=14000 chunk_definition=80000
    chunk_walk=9000 collection_epub3=250 collection_rowexport=300 editing_graphicstore=1700 editing_linkmatch=20000
    editing_merge=15000 editing_walk=16000 export_epubbook=350 export_icswriter=450 export_icszone=100000
    export_imageoffsets=180000 export_mailnames=120000 export_mimeheader=20000 export_mimepart=25000
    export_mimewriter=100 import_declarations=50000 import_html=120 import_htmlrecords=130 import_mimeconvert=80
    import_mimeparts=550 import_stylesheet=70000 media_graphicrepair=15000 media_zipextract=250 media_zipread=170000
    media_zipwrite=40000 platform_customicon=16000 platform_enumcd=120000 platform_formula=16000
    platform_graphicconv=170000 platform_imagereader=120000 platform_importfilters=5000 platform_viewformat=180000
    render_records=2200 richtext_loader=7500 richtext_writeback=7000 session_base64decode=90000 session_colors=55000
    session_options=20000 session_property=110000 session_recordstream=160000 addin_ini=150 platform_charset=400
    platform_compound=1500 platform_fulltext=1000 platform_idtable=1500 platform_names=1500 platform_odsread=10000
    platform_timetext=3000 session_cost=50 session_itemtext=60)
function(zelto_add_fuzz_targets)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/standalone_driver\\.cpp$")
  if(ZELTO_FUZZ_LIBFUZZER)
    add_custom_target(fuzz_all)
  else()
    # The driver is compiled once and linked into every target.
    add_library(zelto_fuzz_driver OBJECT ${CMAKE_SOURCE_DIR}/fuzz/standalone_driver.cpp)
  endif()
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_.*$" "" label ${name})
    if(ZELTO_FUZZ_LIBFUZZER)
      add_executable(fuzz_${name} ${src})
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      add_dependencies(fuzz_all fuzz_${name})
    else()
      add_executable(fuzz_${name} ${src} $<TARGET_OBJECTS:zelto_fuzz_driver>)
    endif()
    target_link_libraries(fuzz_${name} PRIVATE zelto_testkit)
    if(name STREQUAL "render_records" OR name STREQUAL "collection_rowexport")
      # the oracle reads the rendered documents and the XML exports with the XML parser
      find_package(LibXml2 REQUIRED)
      target_link_libraries(fuzz_${name} PRIVATE LibXml2::LibXml2)
    endif()
    if(name STREQUAL "export_epubbook" OR name STREQUAL "collection_epub3")
      # the oracle reads the book with its own zip reader (zlib) and the XML parser
      find_package(LibXml2 REQUIRED)
      find_package(ZLIB REQUIRED)
      target_link_libraries(fuzz_${name} PRIVATE LibXml2::LibXml2 ZLIB::ZLIB)
    endif()
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    if(NOT ZELTO_FUZZ_LIBFUZZER)
      set(runs ${ZELTO_FUZZ_RUNS})
      foreach(entry IN LISTS ZELTO_FUZZ_RUNS_OF)
        if(entry MATCHES "^${name}=([0-9]+)$")
          set(runs ${CMAKE_MATCH_1})
        endif()
      endforeach()
      add_test(NAME fuzz.${name} COMMAND fuzz_${name} --runs=${runs} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
      set_tests_properties(fuzz.${name} PROPERTIES LABELS ${label} TIMEOUT 180)
    endif()
  endforeach()
endfunction()

# bench/*.cpp -> one Google Benchmark program each.
function(zelto_add_benchmarks)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_link_libraries(bench_${name} PRIVATE zelto_testkit benchmark::benchmark)
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  # bench/floors/*.cpp: bare SQLite programs doing only the store's part of a benchmark's work (the least any
  # program doing the work pays), the other side of its row.
  file(GLOB floors CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/floors/*.cpp)
  foreach(src IN LISTS floors)
    get_filename_component(name ${src} NAME_WE)
    add_executable(floor_${name} ${src})
    target_link_libraries(floor_${name} PRIVATE PkgConfig::SQLITE3)
    set_target_properties(floor_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  # bench/models/*.cpp: bare SQLite programs that do the store's part of a benchmark's work the way our side does it
  # (model_<name>), shown beside a row to tell our choices from the rest of the library; never a row's floor.
  file(GLOB models CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/models/*.cpp)
  foreach(src IN LISTS models)
    get_filename_component(name ${src} NAME_WE)
    add_executable(model_${name} ${src})
    target_link_libraries(model_${name} PRIVATE PkgConfig::SQLITE3)
    set_target_properties(model_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  # bench/setup/*.cpp: programs that make a benchmark's notes in the store before it times anything (not timed, so
  # they may use the test kit), started by the benchmark.
  file(GLOB setups CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/setup/*.cpp)
  foreach(src IN LISTS setups)
    get_filename_component(name ${src} NAME_WE)
    add_executable(setup_${name} ${src})
    target_include_directories(setup_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
    target_link_libraries(setup_${name} PRIVATE zelto_testkit)
    set_target_properties(setup_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  # bench/user/*.cpp: benchmarks that time a user's program in process: linked to libzelto.so and compiled against
  # the headers the library installs and nothing else from src/ (a copy of them in the build, refreshed when one
  # changes), so that a private call does not compile.
  file(GLOB users CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/user/*.cpp)
  if(users)
    set(installed ${CMAKE_BINARY_DIR}/bench/installed-headers)
    foreach(header IN LISTS ZELTO_PUBLIC_HEADERS ZELTO_PLATFORM_PUBLIC_HEADERS)
      configure_file(${CMAKE_SOURCE_DIR}/src/${header} ${installed}/${header} COPYONLY)
    endforeach()
  endif()
  foreach(src IN LISTS users)
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_compile_features(bench_${name} PRIVATE cxx_std_20)
    target_include_directories(bench_${name} PRIVATE ${installed} ${CMAKE_SOURCE_DIR}/bench)
    target_link_libraries(bench_${name} PRIVATE $<TARGET_FILE:zelto> $<TARGET_FILE:zelto_platform>
                                                benchmark::benchmark)
    add_dependencies(bench_${name} zelto zelto_platform)
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  # The Markdown renderer the stored render is measured against.
  if(TARGET bench_render_stored)
    target_link_libraries(bench_render_stored PRIVATE md4c-html md4c)
  endif()
  # The user programs each benchmark starts as our side: "benchmark=program[,program...]".
  set(started
    bench_startup=zelto_start
    bench_export_ics=zelto_ics
    bench_export_epub=zelto_epub
    bench_picture_datauri=zelto_picture,model_picture_copy
    bench_record_road=zelto_road,zelto_rt,floor_record_walk,floor_record_roundtrip,floor_value_read
    bench_collection_speed=zelto_collect
    bench_collection_epub=zelto_collepub
    bench_html_import_store=zelto_htmlimport
    bench_mime_import=zelto_mimeconnect,zelto_htmlimport
    bench_html_import_media=zelto_htmlimport
    bench_rows_speed=zelto_rows
    bench_export_mime=zelto_eml,floor_object_read
    bench_attach_speed=zelto_road,floor_attach_write
    bench_build_speed=zelto_build
    bench_edit_speed=zelto_edits
    bench_view_collation=zelto_road
    bench_addin_classic_open=zelto_webrender,emhost
    bench_addin_host=emhost
    bench_render_stored=setup_render_items,setup_readme_items
  )
  foreach(pair IN LISTS started)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 bench)
    list(GET parts 1 programs)
    string(REPLACE "," ";" programs "${programs}")
    if(TARGET ${bench})
      add_dependencies(${bench} ${programs})
    endif()
  endforeach()
endfunction()

# tools/micro/*.cpp -> micro_<name>: measures of internal calls (linked to the static archive, beside a standard
# library or tool), kept for the developers who tune those calls; built with the benchmarks, but not part of their
# table (they time no user's program). Run one by hand: build/<config>/tools/micro/micro_<name>.
function(zelto_add_micro_measures)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/micro/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    add_executable(micro_${name} ${src})
    target_include_directories(micro_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
    target_link_libraries(micro_${name} PRIVATE zelto_testkit benchmark::benchmark)
    set_target_properties(micro_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools/micro)
  endforeach()
  # The Markdown renderers the XHTML render is measured against, and the pipe-table renderer of the table render.
  if(TARGET micro_render_xhtml)
    target_link_libraries(micro_render_xhtml PRIVATE md4c-html md4c cmark)
  endif()
  if(TARGET micro_render_tables)
    target_link_libraries(micro_render_tables PRIVATE cmark-gfm-extensions cmark-gfm)
  endif()
endfunction()

# bench/programs/*.cpp: programs a user could write, linking libzelto.so and using its headers only (built in the
# build's bench folder), which benchmarks and tests start as whole processes.
function(zelto_add_user_programs)
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/programs/*.cpp)
  foreach(src IN LISTS programs)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE zelto)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endfunction()
