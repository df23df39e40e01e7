# Sources are collected by convention so that modules can be added without
# touching the build files:
#   <name>.cpp          library source
#   <name>_test.cpp     GoogleTest source of the directory's test program
#   <name>_fuzz.cpp     libFuzzer target (only with TIDELARK_FUZZ)
function(tidelark_sources out_lib out_tests out_fuzz)
  set(dirs ${ARGN})
  set(all "")
  foreach(d IN LISTS dirs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND all ${found})
  endforeach()
  set(lib "")
  set(tests "")
  set(fuzz "")
  foreach(f IN LISTS all)
    if(f MATCHES "/testdata/")
      continue()
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz ${f})
    else()
      list(APPEND lib ${f})
    endif()
  endforeach()
  set(${out_lib} ${lib} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
  set(${out_fuzz} ${fuzz} PARENT_SCOPE)
endfunction()

# One libFuzzer executable per *_fuzz.cpp, linked against the given library.
# The library itself is instrumented as well (coverage for the fuzzer, address
# and undefined-behaviour checks), or the fuzzer would see only the few edges
# of the target file and the sanitizers would never look inside the code under
# test. Everything else that links the library gets the sanitizer runtimes.
function(tidelark_fuzz_targets lib)
  if(NOT TIDELARK_FUZZ)
    return()
  endif()
  get_target_property(done ${lib} TIDELARK_FUZZ_INSTRUMENTED)
  if(NOT done)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
    set_target_properties(${lib} PROPERTIES TIDELARK_FUZZ_INSTRUMENTED TRUE)
  endif()
  foreach(f IN LISTS ARGN)
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name} ${f})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${lib})
  endforeach()
endfunction()
