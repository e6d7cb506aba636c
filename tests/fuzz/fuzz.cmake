# Fuzz targets over the readers of outside input. Each target is one source with
# LLVMFuzzerTestOneInput and a seed corpus in corpus/<target>/.
#  - In the fuzz build (TARNVEL_FUZZ, clang) each becomes a libFuzzer binary fuzz_<target>;
#    scripts/fuzz runs them for longer.
#  - In every other build each is linked with a small replay driver instead, and CTest
#    runs it over its corpus (label `fuzz`), so the committed inputs stay regression tests.

set(TARNVEL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TARNVEL_FUZZ_TARGETS
  json_records manifest version_json command_line glob env url
  archive_zip archive_tar natives http_client)

foreach(target IN LISTS TARNVEL_FUZZ_TARGETS)
  set(corpus ${TARNVEL_FUZZ_DIR}/corpus/${target})
  if(TARNVEL_FUZZ)
    set(binary fuzz_${target})
    add_executable(${binary} ${TARNVEL_FUZZ_DIR}/${target}.cpp)
    target_link_options(${binary} PRIVATE -fsanitize=fuzzer)
    # -runs=0: run every corpus input once, mutate nothing.
    add_test(NAME fuzz_${target} COMMAND ${binary} -runs=0 ${corpus})
  else()
    set(binary fuzz_${target}_replay)
    add_executable(${binary} ${TARNVEL_FUZZ_DIR}/${target}.cpp ${TARNVEL_FUZZ_DIR}/replay_main.cpp)
    add_test(NAME fuzz_${target} COMMAND ${binary} ${corpus})
  endif()
  target_link_libraries(${binary} PRIVATE launcher_core)
  target_include_directories(${binary} PRIVATE ${TARNVEL_FUZZ_DIR})
  target_compile_options(${binary} PRIVATE ${TARNVEL_WARNINGS})
  set_tests_properties(fuzz_${target} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
