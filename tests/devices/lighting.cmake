# The lighting: colour table and generators, effect routines, worker.
quasar_add_gtest(NAME test_lighting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_light_canvas.cpp
  LIBS quasar_lighting)
