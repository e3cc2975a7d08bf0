# The lighting: colour table and generators, board tables, effect routines, worker.
quasar_add_gtest(NAME test_lighting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_light_canvas.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_board_geometry.cpp
  LIBS quasar_lighting)
target_compile_definitions(test_lighting PRIVATE
  QUASAR_BOARD_FILE="${CMAKE_SOURCE_DIR}/skin/tools/board-88.json")
target_sources(test_lighting PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/test_keyboard_lighting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_effect_routines.cpp)
target_sources(test_lighting PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test_lighting_worker.cpp)

if(TARGET quasarctl)
  quasar_add_gtest(NAME test_ctl_lighting SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ctl_lighting.cpp
                   LIBS PkgConfig::JSONCPP)
  target_compile_definitions(test_ctl_lighting PRIVATE QUASARCTL_PATH="$<TARGET_FILE:quasarctl>")
  add_dependencies(test_ctl_lighting quasarctl)
endif()
