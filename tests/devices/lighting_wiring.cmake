# The keyboard object's lighting: its worker, key reactions from the listener and per-key colours,
# through the real hidraw code against the virtual keyboard.
quasar_add_gtest(NAME test_keyboard_lighting_wiring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyboard_lighting_wiring.cpp
  LIBS quasar_devices quasar_vdev PkgConfig::JSONCPP)

# quasarctl lighting keyboard (values, set, per-key colours), run as a separate process against
# the virtual keyboard, by cable and through the receiver.
quasar_add_gtest(NAME test_quasarctl_lighting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quasarctl_lighting.cpp
  LIBS quasar_devices quasar_vdev PkgConfig::JSONCPP)
target_compile_definitions(test_quasarctl_lighting PRIVATE QUASARCTL_PATH="$<TARGET_FILE:quasarctl>")
add_dependencies(test_quasarctl_lighting quasarctl)

# quasarctl lighting keyboard preview --png: the keyboard's picture rendered without a display.
if(TARGET quasar_toolkit_qt)
  quasar_add_gtest(NAME test_quasarctl_lighting_png
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quasarctl_lighting_png.cpp
    LIBS Qt6::Gui)
  target_compile_definitions(test_quasarctl_lighting_png PRIVATE
    QUASARCTL_PATH="$<TARGET_FILE:quasarctl>")
  add_dependencies(test_quasarctl_lighting_png quasarctl)
endif()
