# The input hook's tables and records, and the macro editor on its real panel: Qt widgets on the
# offscreen platform, input sent through the window, the virtual keyboard as the device.
quasar_add_gtest(NAME test_input_hook
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_input_hook.cpp
  LIBS quasar_platform quasar_keymodel quasar_toolkit)

if(TARGET quasar_toolkit_qt)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  quasar_add_gtest(NAME test_macro_editor
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_macro_editor.cpp
    LIBS quasar_macro_editor quasar_devices quasar_vdev quasar_toolkit_qt Qt6::Widgets Qt6::Test
         PkgConfig::JSONCPP)
  add_dependencies(test_macro_editor quasar_skin)
endif()

# The macro editors as the program makes them for the keyboards the device manager finds.
if(TARGET quasar_shell AND TARGET quasar_toolkit_qt)
  quasar_add_gtest(NAME test_macro_editor_host
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_macro_editor_host.cpp
    LIBS quasar_shell quasar_macro_editor quasar_key_editor quasar_vdev quasar_toolkit_qt
         Qt6::Widgets Qt6::Test PkgConfig::JSONCPP)
  add_dependencies(test_macro_editor_host quasar_skin)
endif()
