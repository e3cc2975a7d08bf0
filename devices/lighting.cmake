# The lighting shared by the device objects (colour table, generators, light frame) and the
# keyboard's effect routines with their worker. Plain C++: no toolkit needed to run an effect.
add_library(quasar_lighting STATIC
  ${CMAKE_CURRENT_LIST_DIR}/light_canvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyboard_lighting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effect_routines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effect_audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting_worker.cpp
)
target_link_libraries(quasar_lighting PUBLIC quasar_root quasar_profiles quasar_platform
                      Threads::Threads PRIVATE quasar_warnings)
