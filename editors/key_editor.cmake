# The key assignment editor.
add_library(quasar_key_editor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/key_set_control.cpp
)
target_link_libraries(quasar_key_editor PUBLIC quasar_root quasar_devices quasar_keymodel
                      quasar_toolkit quasar_platform PRIVATE quasar_warnings)
