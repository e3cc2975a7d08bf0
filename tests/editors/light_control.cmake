# The lighting editor on the keyboard's real page (Qt widgets, offscreen) with the keyboard
# object on the virtual keyboard.
if(TARGET quasar_toolkit_qt)
  quasar_add_gtest(NAME test_light_control
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_light_control.cpp
    LIBS quasar_light_editor quasar_devices quasar_vdev quasar_toolkit_qt PkgConfig::JSONCPP)
  add_dependencies(test_light_control quasar_skin)
endif()

# The lighting synchronisation thread of same-mode lighting, on keyboard objects.
quasar_add_gtest(NAME test_light_sync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_light_sync.cpp
  LIBS quasar_light_sync quasar_devices quasar_vdev PkgConfig::JSONCPP)

# The editors and the thread as the program runs them, on the device manager's pages.
if(TARGET quasar_shell AND TARGET quasar_toolkit_qt)
  quasar_add_gtest(NAME test_light_editor_host
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_light_editor_host.cpp
    LIBS quasar_shell quasar_vdev quasar_toolkit_qt PkgConfig::JSONCPP)
  add_dependencies(test_light_editor_host quasar_skin)
endif()
