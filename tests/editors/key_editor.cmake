# The key assignment editor on the keyboard's real page (Qt widgets, offscreen) with the virtual
# keyboard.
if(TARGET quasar_toolkit_qt)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  quasar_add_gtest(NAME test_key_editor
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_key_editor.cpp
    LIBS quasar_key_editor quasar_devices quasar_vdev quasar_toolkit_qt Qt6::Widgets Qt6::Test
         PkgConfig::JSONCPP)
  add_dependencies(test_key_editor quasar_skin)
endif()

# The editors as the program makes them for the keyboards the device manager finds.
if(TARGET quasar_shell AND TARGET quasar_toolkit_qt)
  quasar_add_gtest(NAME test_key_editor_host
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_key_editor_host.cpp
    LIBS quasar_shell quasar_key_editor quasar_vdev quasar_toolkit_qt Qt6::Widgets Qt6::Test
         PkgConfig::JSONCPP)
  add_dependencies(test_key_editor_host quasar_skin)
endif()
