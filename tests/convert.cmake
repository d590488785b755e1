# End-to-end conversion by the sample host against the packing of its own
# planar output (skipped without ffmpeg, which makes the streams).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME host_convert
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/host/convert_check.py
      --host $<TARGET_FILE:m4vdec_host> --work ${CMAKE_BINARY_DIR}/host-convert
      --streams ${CMAKE_SOURCE_DIR}/streams)
  set_tests_properties(host_convert PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  # Planar, 16-bit and v210 conversion against the host's own planar output
  # and ffmpeg's conversions of it; planar .y4m files read back by ffprobe.
  add_test(NAME host_convert_depth
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/host/convert_depth_check.py
      --host $<TARGET_FILE:m4vdec_host> --work ${CMAKE_BINARY_DIR}/host-convert-depth
      --streams ${CMAKE_SOURCE_DIR}/streams)
  set_tests_properties(host_convert_depth PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
