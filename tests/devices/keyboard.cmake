# The keyboard device: its payloads, configuration transfer and event listeners, through the real
# hidraw code against the virtual keyboard.
quasar_add_gtest(NAME test_keyboard_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyboard_records.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_keyboard_transfer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_event_listener.cpp
  LIBS quasar_devices quasar_vdev PkgConfig::JSONCPP)

# quasarctl's keyboard commands, run as a separate process against the virtual keyboard.
quasar_add_gtest(NAME test_quasarctl_keyboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quasarctl_keyboard.cpp
  LIBS quasar_devices quasar_vdev PkgConfig::JSONCPP)
target_compile_definitions(test_quasarctl_keyboard PRIVATE QUASARCTL_PATH="$<TARGET_FILE:quasarctl>")
add_dependencies(test_quasarctl_keyboard quasarctl)

# The keyboard object on its real page: Qt widgets on the offscreen platform.
if(TARGET quasar_toolkit_qt)
  quasar_add_gtest(NAME test_keyboard_page
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyboard_page.cpp
    LIBS quasar_devices quasar_vdev quasar_toolkit_qt PkgConfig::JSONCPP)
  add_dependencies(test_keyboard_page quasar_skin)
endif()
