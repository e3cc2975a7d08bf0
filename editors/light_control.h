#pragma once
// The lighting editor of a device page ("LightControlItem", children from
// "XML/CustomControlXML/LightControl.xml"): the effect list, brightness, speed, direction, the
// colour (fields, palette, preview, swatches, multicolour), the keyboard's secondary LED mode,
// custom colour groups and per-key painting, the music-reactive colours, same-mode lighting over
// all devices and the short effects games ask for.
//
// Every change the user makes is applied at once: the values go into the device object, the
// profile is saved and the settings are sent to the device. Which groups of controls are usable
// depends on the device class and the chosen effect (applyEffectLayout).
//
// One editor per device page; the device owns it (setLightingEditor) and hands it the
// notifications of its page. Everything here runs on the window thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devices/light_canvas.h"
#include "devices/lighting_editor_link.h"
#include "editors/same_mode.h"
#include "shell/toolkit/control.h"

namespace quasar {

class CZentrovaUSBDevice;

// What an editor needs beyond its own device.
struct LightEditorContext {
    // Every device object of the program, all classes (same-mode lighting walks them). Empty:
    // the editor's own device only.
    std::function<std::vector<CZentrovaUSBDevice*>()> devices;
    // Where same-mode lighting stores the shared effect; nullptr: the process's.
    SharedLightSettings* shared = nullptr;
};

// One entry of the effect list.
struct EffectListItem {
    std::string text;    // shown as it is when key is empty
    std::string textKey; // language key of the name (built-in effects)
    bool visible = true;
};

// A colour edit field's text as a byte: leading decimal digits (non-digits read as 0), above
// 255 -> 255, never wrapped. `text` is what the field shows afterwards.
struct ColourFieldValue {
    std::uint8_t value = 0;
    std::string text;
};
ColourFieldValue readColourFieldText(const std::string& text);

class CLightControlUI : public LightingEditorLink {
public:
    static constexpr const char* kControlName = "LightControlItem";

    // root: the sub-tree holding the editor's controls (the page's "LightControlItem").
    CLightControlUI(CZentrovaUSBDevice& device, ui::Control* root, LightEditorContext context = {});
    ~CLightControlUI() override;
    CLightControlUI(const CLightControlUI&) = delete;
    CLightControlUI& operator=(const CLightControlUI&) = delete;

    // Makes the editor of the device's page, fills it from the device's stores and its values,
    // and hands it to the device. nullptr (nothing changed) when the page has no
    // "LightControlItem".
    static CLightControlUI* attach(CZentrovaUSBDevice& device, LightEditorContext context = {});

    CZentrovaUSBDevice& device() const { return device_; }
    ui::Control* root() const { return root_; }

    // --- the control's operations -------------------------------------------------------------
    // 1 keyboard, 2 mouse, 3 mousepad, 7 headset (a device kind is mapped onto these).
    void setDeviceKind(int kind);
    int deviceKind() const { return kind_; }
    // Clears the effect list and adds the items; sets the brightness and speed maxima.
    void fillEffects(const std::vector<EffectListItem>& items, int brightnessMax, int speedMax);
    // The built-in effects of the device's class ("default_light.json"), then the user's light
    // effects ("norvo_light.config" of its data folder), with the class's maxima.
    void fillEffectsFromStores();
    // The presets of the colour preset file on the swatches ("color_option_" and
    // "audiocolor_option_" + i); swatches without a preset keep the layout's colour.
    void loadSwatchPresets();

    void showLight(const LightInfoValues& values) override;
    void selectEffect(int effect);
    int currentEffect() const;
    void selectCustomGroup(int group) override;
    int currentCustomGroup() const;
    void selectSecondaryMode(int mode);
    int currentSecondaryMode() const;
    void setBrightness(int level);
    int brightness() const;
    void setSpeed(int speed);
    int speed() const;
    // The three colour fields (their text as decimal numbers).
    void setColourFields(Rgb colour);
    Rgb colourFields() const;
    // The palette and the preview.
    void setPaletteColour(Rgb colour);
    Rgb paletteColour() const;
    void setMultiColour(bool on);
    bool multiColour() const;
    // d != 0 selects "deng_FXL_check", 0 "deng_FXR_check".
    void setDirection(int direction);
    int direction() const;
    // Background colours of "color_option_" + n / "audiocolor_option_" + n; 0 when missing.
    ui::Argb swatchColor(int n) const;
    ui::Argb audioSwatchColor(int n) const;
    void setSameModeAllowed(bool allowed) override;
    bool sameModeAllowed() const { return sameModeAllowed_; }

    void showAudioLight(const AudioLightValues& values) override;
    // The audio values from the controls (see the .cpp); nullopt when a control is missing.
    std::optional<AudioLightValues> collectAudioLight(bool takePreview);
    const AudioLightValues& audioValues() const { return audio_; }

    // Enables, disables, shows and hides the groups for the class and the selected effect.
    void applyEffectLayout();

    // --- the user's actions ---------------------------------------------------------------------
    // A notification of the window: the editor's own controls, and a click on a key of a
    // keyboard's picture while its lighting page shows (paints the key for the custom effect).
    // True when the editor acted on it.
    bool handle(ui::Notification& notification) override;

    // The same effect on every connected device (the "deng_same_mode" button). False when the
    // device's effect is not one of the shared effects (nothing changes then).
    bool sameMode();

    // Game events (see LightingEditorLink).
    bool showGameEffect(std::int64_t variant, std::int64_t effect) override;
    void restoreGameEffect() override;
    bool gameEffectShowing() const override { return gamePending_; }

private:
    ui::Control* child(std::string_view name) const;
    // The device's values with the brightness and speed clamped to the class's ranges.
    LightInfoValues currentValues() const;
    LightInfoValues clamped(LightInfoValues values) const;
    // Into the device, saved, applied and sent; the device leaves same-mode lighting.
    void apply(const LightInfoValues& values);
    void applyAudio(const AudioLightValues& values);
    void takeColour(Rgb colour);
    void takeAudioColour(Rgb colour);
    void onColourFieldLeft(ui::Control* field);
    void onAudioFieldLeft(ui::Control* field, int component);
    bool onKeyClicked(int key);
    int effectCount() const;
    void showColourOf(ui::Control* fields[3], ui::Control* palette, ui::Control* preview,
                      Rgb colour);
    bool handleOwn(ui::Notification& n, const std::string& name);

    CZentrovaUSBDevice& device_;
    ui::Control* root_;
    LightEditorContext context_;
    int kind_ = 0;
    bool sameModeAllowed_ = false;
    AudioLightValues audio_;
    bool gamePending_ = false;
    mutable std::unordered_map<std::string, ui::Control*> children_;
};

} // namespace quasar
