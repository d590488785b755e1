# The libFuzzer target fuzz_stream (fuzz/), built only with -DM4VDEC_FUZZ=ON
# and clang, on top of the sanitizer build: the library gets coverage
# instrumentation, the target links libFuzzer's driver. fuzz/run_fuzz.sh
# configures, builds and runs it.
option(M4VDEC_FUZZ "Build the libFuzzer target fuzz_stream (clang, with M4VDEC_SANITIZE)" OFF)
if(M4VDEC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "M4VDEC_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  if(NOT M4VDEC_SANITIZE)
    message(FATAL_ERROR "M4VDEC_FUZZ needs M4VDEC_SANITIZE=ON")
  endif()
  target_compile_options(m4vdec_obj PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(fuzz_stream ${CMAKE_SOURCE_DIR}/fuzz/fuzz_stream.cpp)
  target_compile_options(fuzz_stream PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_stream PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_stream PRIVATE m4vdec_static)
  set_target_properties(fuzz_stream PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
