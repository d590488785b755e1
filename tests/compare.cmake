# Picture-by-picture comparison of the sample host's output with ffmpeg's over
# the stream corpus in streams/ (floors and status per stream in
# streams/floors.tsv).  compare.py exits 77 when ffmpeg is not installed,
# which ctest reports as skipped.  ffmpeg's decodes are cached in the build
# folder.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME stream_compare
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/compare/compare.py
      --host $<TARGET_FILE:m4vdec_host>
      --streams ${CMAKE_SOURCE_DIR}/streams
      --cache ${CMAKE_BINARY_DIR}/compare-cache)
  set_tests_properties(stream_compare PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 3000 LABELS compare)

  # The comparison's own arithmetic and tables.
  add_test(NAME stream_compare_selftest
    COMMAND ${Python3_EXECUTABLE} -m unittest -v test_compare
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/compare)
  set_tests_properties(stream_compare_selftest PROPERTIES
    TIMEOUT 300 LABELS compare ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
else()
  message(STATUS "python3 not found: stream_compare is not registered")
endif()
