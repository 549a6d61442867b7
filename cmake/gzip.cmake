# cmake -DIN=FILE -DOUT=FILE.gz -P gzip.cmake: gzip at the highest level,
# without the name or time stamp, so the same text gives the same bytes.
execute_process(COMMAND gzip -9nc ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN}: ${failed}")
endif()
