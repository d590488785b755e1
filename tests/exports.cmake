# The shared library exports exactly the three entry points.
add_test(NAME library_exports
  COMMAND sh -c "nm -D --defined-only $<TARGET_FILE:m4vdec> | awk '{print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort | tr '\\n' ' ' | grep -qx 'mpeg4in_Video_GetAPIExt open_mpeg4in_Video_stream open_mpeg4in_Video_stream_ex '")
