# The lighting editor and the shared effect of same-mode lighting.
add_library(quasar_light_editor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/light_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/same_mode.cpp)
target_link_libraries(quasar_light_editor PUBLIC quasar_root quasar_devices quasar_profiles
                      quasar_keymodel quasar_toolkit quasar_platform PRIVATE quasar_warnings)
