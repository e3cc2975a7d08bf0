# The keyboard object's lighting: its worker, key reactions from the listener and per-key colours,
# through the real hidraw code against the virtual keyboard.
quasar_add_gtest(NAME test_keyboard_lighting_wiring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyboard_lighting_wiring.cpp
  LIBS quasar_devices quasar_vdev PkgConfig::JSONCPP)
