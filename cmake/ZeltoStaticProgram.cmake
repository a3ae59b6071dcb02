# Programs that are started once per piece of work (a whole process per picture, per file) spend much of a short
# run in the dynamic loader: mapping and relocating a dozen shared libraries and a position-independent program.
# zelto_link_static links such a program statically where every archive it needs is installed. Not under the
# sanitizers or libFuzzer (their runtimes are shared libraries); without an archive the program stays linked as
# zelto_add_programs linked it.
function(zelto_link_static target)
  if(NOT TARGET ${target} OR ZELTO_SANITIZE OR ZELTO_FUZZ_LIBFUZZER)
    return()
  endif()
  set(archives "")
  foreach(lib minizip sqlite3 icui18n icuuc icudata gif png16 jpeg z m)
    find_library(ZELTO_STATIC_${lib} NAMES lib${lib}.a)
    if(NOT ZELTO_STATIC_${lib})
      message(STATUS "${target}: lib${lib}.a not installed, linked dynamically")
      return()
    endif()
    list(APPEND archives ${ZELTO_STATIC_${lib}})
  endforeach()
  foreach(lib libc.a libstdc++.a libgcc_eh.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib} OUTPUT_VARIABLE found
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      message(STATUS "${target}: ${lib} not installed, linked dynamically")
      return()
    endif()
  endforeach()
  # The archives of the library in place of zelto_static's shared system libraries.
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES
               $<TARGET_FILE:zelto_static> $<TARGET_FILE:zelto_platform_static> ${archives} ${CMAKE_DL_LIBS}
               Threads::Threads)
  add_dependencies(${target} zelto_static zelto_platform_static)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_options(${target} PRIVATE -static)
endfunction()
