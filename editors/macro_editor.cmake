# The macro editor and macro recording.
add_library(quasar_macro_editor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/macro_editor.cpp
)
target_link_libraries(quasar_macro_editor PUBLIC quasar_root quasar_devices quasar_profiles
                      quasar_keymodel quasar_toolkit quasar_platform PkgConfig::JSONCPP
                      PRIVATE quasar_warnings)
