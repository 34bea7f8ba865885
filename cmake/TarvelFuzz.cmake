# tarvel_fuzz(NAME SOURCE DEPS ...)
# One libFuzzer target, built only with TARVEL_FUZZ: fuzz/NAME in the build folder, from
# SOURCE beside the code it exercises, with its checked-in seeds in testdata/<SOURCE's
# stem>/ of the same folder. scripts/fuzz runs every target the manifest lists.
function(tarvel_fuzz name source)
  if(NOT TARVEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  # Debian's libFuzzer runtime is built against libstdc++; the code under test uses libc++
  # (clang with libstdc++ 12 has no std::expected). Their names do not clash. Named by
  # file, because the clang driver reads -lstdc++ as "the chosen C++ library".
  target_link_libraries(${name} PRIVATE ${ARGN} -l:libstdc++.so.6)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  get_filename_component(stem ${source} NAME_WE)
  set_property(GLOBAL APPEND PROPERTY TARVEL_FUZZ_TARGETS
    "${name}\t$<TARGET_FILE:${name}>\t${CMAKE_CURRENT_SOURCE_DIR}/testdata/${stem}\n")
endfunction()

# Writes fuzz/targets.tsv: one line per target with its name, program and seed folder.
function(tarvel_fuzz_manifest)
  if(NOT TARVEL_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY TARVEL_FUZZ_TARGETS)
  string(JOIN "" content ${targets})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz/targets.tsv CONTENT "${content}")
endfunction()
