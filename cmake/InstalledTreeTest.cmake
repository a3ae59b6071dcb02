# The installed-tree test (cmake -P): installs the build into a fresh prefix, links a program calling every function
# and naming every data object the installed headers declare against the installed libraries alone, then builds the
# example program the way a user does, once with find_package(Zelto) and once with pkg-config, and runs both, and
# with pkg-config a program that reads and writes each of those data objects.
# Variables: BIN (build tree), SRC (source tree), WORK (scratch folder), CXX (compiler), CXXFLAGS (extra flags the
# library was built with, e.g. the sanitizers), PYTHON (python3), CLANGXX (clang++, which reads the headers).
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " line ${ARGN})
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(check_example dir)
  set(ENV{LD_LIBRARY_PATH} "${WORK}/prefix/lib")
  execute_process(COMMAND ${dir}/zelto_example WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Done: ")
    message(FATAL_ERROR "the example built in ${dir} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(${CMAKE_COMMAND} --install ${BIN} --prefix ${WORK}/prefix --component zelto)

# Only what a user links and includes is there.
file(GLOB_RECURSE installed RELATIVE ${WORK}/prefix ${WORK}/prefix/*)
foreach(wanted lib/libzelto.so lib/libzelto_platform.so lib/cmake/Zelto/ZeltoConfig.cmake lib/pkgconfig/zelto.pc
               include/zelto/session/lsxsessi.h include/zelto/richtext/rtitemi.h include/zelto/chunk/rtchunki.h
               include/zelto/platform/search/search.h include/zelto/platform/view/view.h
               include/zelto/export/icszones.h)
  if(NOT wanted IN_LIST installed)
    message(FATAL_ERROR "${wanted} is not installed:\n${installed}")
  endif()
endforeach()
if(installed MATCHES "\\.a;|\\.a$")
  message(FATAL_ERROR "static archives were installed:\n${installed}")
endif()

# Every installed header compiles on its own against the installed tree.
file(GLOB_RECURSE headers RELATIVE ${WORK}/prefix/include/zelto ${WORK}/prefix/include/zelto/*.h)
separate_arguments(extra UNIX_COMMAND "${CXXFLAGS}")
foreach(header IN LISTS headers)
  run(${CXX} -std=c++20 -fsyntax-only -x c++ -I${WORK}/prefix/include/zelto ${WORK}/prefix/include/zelto/${header})
endforeach()

# Every function and data object the installed headers declare links against the installed shared libraries alone: a
# program made from the headers (tools/gen_header_calls.py, which reads them with clang) calls each function and takes
# the address of each object, is linked with nothing but libzelto.so and libzelto_platform.so, and is started with
# every symbol bound at once.
run(${PYTHON} ${SRC}/tools/gen_header_calls.py --include ${WORK}/prefix/include/zelto --clang ${CLANGXX}
    --out ${WORK}/header_calls.cpp)
message(STATUS "${run_output}")
run(${CXX} -std=c++20 ${extra} -I${WORK}/prefix/include/zelto ${WORK}/header_calls.cpp -o ${WORK}/header_calls
    -L${WORK}/prefix/lib -lzelto -lzelto_platform)
set(ENV{LD_LIBRARY_PATH} "${WORK}/prefix/lib")
set(ENV{LD_BIND_NOW} 1)
run(${WORK}/header_calls)
unset(ENV{LD_BIND_NOW})

# 1. find_package(Zelto)
run(${CMAKE_COMMAND} -S ${SRC}/cmake/consumer -B ${WORK}/cmake-build -G Ninja -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXXFLAGS}" -DCMAKE_PREFIX_PATH=${WORK}/prefix
    -DZELTO_EXAMPLE_SOURCE=${SRC}/examples/zelto_example.cpp)
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
check_example(${WORK}/cmake-build)
set(ENV{LD_LIBRARY_PATH} "${WORK}/prefix/lib")
execute_process(COMMAND ${WORK}/cmake-build/zelto_search_view WORKING_DIRECTORY ${WORK}/cmake-build RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Done: ")
  message(FATAL_ERROR "the search and view program failed (${rc}):\n${out}\n${err}")
endif()

# 2. pkg-config zelto
set(ENV{PKG_CONFIG_PATH} "${WORK}/prefix/lib/pkgconfig")
run(pkg-config --cflags zelto)
string(STRIP "${run_output}" cflags)
run(pkg-config --libs zelto)
string(STRIP "${run_output}" libs)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
file(MAKE_DIRECTORY ${WORK}/pkg-build)
run(${CXX} -std=c++20 ${extra} ${cflags} ${SRC}/examples/zelto_example.cpp -o ${WORK}/pkg-build/zelto_example
    ${libs})
check_example(${WORK}/pkg-build)
run(${CXX} -std=c++20 ${extra} ${cflags} ${SRC}/cmake/consumer/header_data.cpp -o ${WORK}/pkg-build/header_data
    ${libs})
set(ENV{LD_LIBRARY_PATH} "${WORK}/prefix/lib")
execute_process(COMMAND ${WORK}/pkg-build/header_data WORKING_DIRECTORY ${WORK}/pkg-build RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Done: ")
  message(FATAL_ERROR "the program on the headers' data objects failed (${rc}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
