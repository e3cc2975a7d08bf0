/*
 * Lighting editor of a device page: it shows the device's stored light state in the effect list,
 * sliders, colour fields, palette and checkboxes, and turns each user change into new light values
 * written back to the device. handle routes page notifications by sender name and kind to
 * handlers. Each handler starts from the device's stored state (currentValues, clamped to the
 * light class's ranges), changes one value, and hands the result to apply, which stores it, saves
 * and applies the profile and writes the settings record. applyEffectLayout enables, hides and
 * recaptions control groups from a per-class table whenever the effect or the same-mode permission
 * changes. sameMode copies the current effect to every open device, and game events swap in a
 * temporary effect that restoreGameEffect undoes.
 */
#include "editors/light_control.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "devices/keyboard_device.h"
#include "devices/zentrova_usb_device.h"
#include "keymodel/translate.h"
#include "platform/trace.h"
#include "profiles/jsonfileio.h"
#include "profiles/side_stores.h"
#include "shell/toolkit/attributes.h"

namespace quasar {

namespace {

// The groups applyEffectLayout switches, and how one effect leaves each: 1 enabled, 0 disabled,
// -1 unchanged.
struct LayoutRow {
    std::int8_t multi, colour, pallet, light, speed, fx, colourGroup;
    bool same; // "deng_same_mode" shown when same mode is allowed
    // When set, these replace the text keys of the two direction checkboxes (deng_FXL_check and
    // deng_FXR_check) for this effect; null keeps the caption already on the checkbox.
    const char* leftCaption = nullptr;
    const char* rightCaption = nullptr;
    unsigned extra = 0;
};

// Bits of LayoutRow::extra. applyEffectLayout tests them after the enabled states are applied, so
// they override the visibility it set earlier (kHideSpeed hides the speed layout the keyboard
// branch has just shown).
constexpr unsigned kHideSpeed = 1;
constexpr unsigned kShowSecondary = 2;
constexpr unsigned kShowCustom = 4;
constexpr unsigned kShowAudio = 8; // the audio mode list and the audio colour page

// Built-in keyboard effect count, used by builtInEffects only when the effect list is empty.
constexpr int kKeyboardEffects = 31;

constexpr LayoutRow kAll{1, 1, 1, 1, 1, 1, 1, false};
constexpr LayoutRow kNoFxKeyboard{1, 1, 1, 1, 1, 0, 1, false};
constexpr LayoutRow kKeyboardOther{0, 0, 0, 0, 0, 0, 1, false};

// Keyboard rows use only 0 and 1, never -1, so every group's state is set again on each layout.
// Any effect not listed, including 0 and anything above 30, leaves only the colour group enabled.
constexpr LayoutRow keyboardRow(int effect) {
    switch (effect) {
    case 1:
    case 2:
        return kAll;
    case 3:
    case 24:
        return {
            1, 1, 1, 1, 1, 1, 1, false, "light_set_clockwise_text", "light_set_anticlockwise_text"};
    case 4:
        return {0, 0, 0, 1, 1, 0, 0, true};
    case 5:
    case 8:
    case 13:
    case 14:
    case 23:
    case 25:
        return {1, 1, 1, 1, 1, 0, 1, true};
    case 6:
        return {1, 1, 1, 1, 0, 0, 1, true};
    case 7:
    case 9:
    case 10:
    case 11:
    case 15:
    case 22:
    case 26:
        return kNoFxKeyboard;
    case 12:
        return {
            0, 0, 0, 1, 1, 1, 1, false, "light_set_down_to_up_text", "light_set_up_to_down_text"};
    case 16:
        return {1, 1, 1, 1, 0, 0, 1, false};
    case 17:
        return {0, 0, 0, 1, 1, 0, 0, false, nullptr, nullptr, kHideSpeed | kShowSecondary};
    case 18:
        return {1,
                1,
                1,
                1,
                0,
                1,
                1,
                false,
                "light_set_outside_to_inside_text",
                "light_set_inside_to_outside_text"};
    case 19:
        return kKeyboardOther;
    case 20:
        return {0, 1, 1, 1, 0, 0, 1, false, nullptr, nullptr, kHideSpeed | kShowCustom};
    case 21:
        return {
            1, 1, 1, 1, 1, 1, 1, false, "light_set_up_to_down_text", "light_set_down_to_up_text"};
    case 27:
        return {0, 0, 0, 1, 1, 0, 1, false};
    case 28:
        return {0, 0, 0, 0, 0, 0, 1, true};
    case 29:
        return {1, 1, 1, 1, 0, 1, 1, false, nullptr, nullptr, kHideSpeed | kShowAudio};
    case 30:
        return {0, 0, 0, 1, 0, 0, 0, false};
    default:
        return kKeyboardOther;
    }
}

// Mouse rows always leave light_color_layout unchanged (-1). Effects 0 and 5 also leave the
// direction group unchanged.
constexpr LayoutRow mouseRow(int effect) {
    switch (effect) {
    case 0:
    case 5:
        return {1, 1, 1, 1, 1, -1, -1, false};
    case 1:
        return {0, 0, 0, 1, 1, 0, -1, true};
    case 2:
    case 4:
    case 6:
        return {1, 1, 1, 1, 1, 0, -1, true};
    case 3:
        return {0, 1, 1, 1, 0, 0, -1, true};
    case 7:
    case 8:
        return {0, 0, 0, 1, 1, 0, -1, false};
    case 9:
        return {0, 0, 0, 0, 0, 0, -1, true};
    default:
        return {0, 0, 0, 0, 0, 0, -1, false};
    }
}

// Used for every light class except keyboard and mouse, headsets included. Only effect 0 leaves
// the direction group unchanged.
constexpr LayoutRow padRow(int effect) {
    switch (effect) {
    case 0:
        return {1, 1, 1, 1, 1, -1, -1, false};
    case 1:
        return {0, 0, 0, 1, 1, 0, -1, true};
    case 2:
    case 4:
        return {1, 1, 1, 1, 1, 0, -1, true};
    case 3:
        return {0, 1, 1, 1, 0, 0, -1, true};
    case 8:
        return {0, 0, 0, 0, 0, 0, -1, true};
    default: // 5, 6, 7 and anything above 8
        return {0, 0, 0, 0, 0, 0, -1, false};
    }
}

// Built-in effects of each class when the effect list is empty (no page).
constexpr int builtInEffects(int lightClass) {
    // An unknown class gives 0, so effectCount is 0 for it and showGameEffect refuses every
    // effect.
    switch (lightClass) {
    case kLightKeyboard:
        return kKeyboardEffects;
    case kLightMouse:
        return 10;
    case kLightMousePad:
    case kLightHeadset:
        return 9;
    default:
        return 0;
    }
}

// Packs the colour as 0xAARRGGBB with full alpha, e.g. {0x12, 0x34, 0x56} gives 0xFF123456. rgbOf
// below takes the low three bytes back and drops the alpha.
ui::Argb opaque(Rgb c) {
    return 0xFF000000u | (ui::Argb{c.red} << 16) | (ui::Argb{c.green} << 8) | c.blue;
}

Rgb rgbOf(ui::Argb c) {
    return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c)};
}

std::string indexed(const char* prefix, int n) {
    return std::string(prefix) + std::to_string(n);
}

// A state of -1 (LayoutRow's "unchanged") and a null control both leave things as they are. Any
// other nonzero state enables.
void enable(ui::Control* c, int state) {
    if (c && state >= 0) c->setEnabled(state != 0);
}

void show(ui::Control* c, bool visible) {
    if (c) c->setVisible(visible);
}

// Clamps before narrowing, so 300 with max 255 stores 255 instead of wrapping to 44, and -3 stores
// 0.
std::uint8_t byteOf(int v, int max) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, max));
}

// The three colour fields' names and the three audio fields' names.
constexpr std::array<const char*, 3> kColourFields = {"deng_edit_R", "deng_edit_G", "deng_edit_B"};
constexpr std::array<const char*, 3> kAudioFields = {"deng_audioedit_R", "deng_audioedit_G",
                                                     "deng_audioedit_B"};

} // namespace

// Skips leading whitespace and reads decimal digits up to the first non-digit. It returns the
// value and the text the field should show: " 42x" gives 42 and "42", "" or "-5" gives 0 and "0",
// "0999" gives 255 and "255".
ColourFieldValue readColourFieldText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    int value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 255) {
            value = 255; // saturates: a long run of digits never wraps
            break;
        }
    }
    return {static_cast<std::uint8_t>(value), std::to_string(value)};
}

// ------------------------------------------------------------------ construction

CLightControlUI::CLightControlUI(CZentrovaUSBDevice& device, ui::Control* root,
                                 LightEditorContext context)
    : device_(device), root_(root), context_(std::move(context)) {
    // sameMode dereferences context_.shared, so a context without shared settings falls back to
    // the process-wide instance.
    if (!context_.shared) context_.shared = &SharedLightSettings::process();
    setDeviceKind(device.deviceKind());
}

CLightControlUI::~CLightControlUI() = default;

// Returns nullptr, with no editor made, when the device page has no container of this name. After
// setLightingEditor the device owns the editor, and the returned pointer refers to that owned
// object.
CLightControlUI* CLightControlUI::attach(CZentrovaUSBDevice& device, LightEditorContext context) {
    ui::Control* root = device.pageControl(kControlName);
    if (!root) return nullptr;
    auto editor = std::make_unique<CLightControlUI>(device, root, std::move(context));
    CLightControlUI* raw = editor.get();
    // Swatches and the effect list with its slider ranges are filled before showing values, so
    // showLight's selectItem has items to select and setValue has a range to land in.
    raw->loadSwatchPresets();
    raw->fillEffectsFromStores();
    device.setLightingEditor(std::move(editor));
    raw->showLight(device.lightState());
    raw->showAudioLight(device.getAudioLightSettings());
    raw->selectCustomGroup(device.lightState().customGroup);
    return raw;
}

// Only controls that were found are cached, so a missing name is searched under the root again on
// every call. The cache is filled from const methods as well.
ui::Control* CLightControlUI::child(std::string_view name) const {
    if (!root_) return nullptr;
    const std::string key(name);
    if (auto it = children_.find(key); it != children_.end()) return it->second;
    ui::Control* c = root_->findSubControl(name);
    if (c) children_.emplace(key, c);
    return c;
}

void CLightControlUI::setDeviceKind(int kind) {
    kind_ = lightClassOf(kind);
}

// An item with a text key shows its translation and keeps the key on the item. An item without one
// shows its text as given. The sliders' ranges come from the light class's maxima.
void CLightControlUI::fillEffects(const std::vector<EffectListItem>& items, int brightnessMax,
                                  int speedMax) {
    if (ui::Control* list = child("light_combo_modeSelect")) {
        list->clearItems();
        for (const EffectListItem& item : items) {
            const int i =
                list->addItem(item.textKey.empty() ? item.text : translateKey(item.textKey));
            if (!item.textKey.empty()) list->setItemTextKey(i, item.textKey);
            list->setItemVisible(i, item.visible);
        }
    }
    if (ui::Control* s = child("deng_light_slider")) s->setRange(0, brightnessMax);
    if (ui::Control* s = child("deng_speed_slider")) s->setRange(0, speedMax);
}

void CLightControlUI::fillEffectsFromStores() {
    std::vector<EffectListItem> items;
    // The user's light effects follow the built-in ones; item position = effect index.
    const std::string library = device_.dataFolder() + device_.lightStoreName() + ".config";
    // Built-in effects pass their name as the text key, so they are translated, while the user's
    // own effects are shown under their raw name.
    for (const LightEffectItem& e : lightEffectList(device_.classIndex(), library))
        items.push_back({e.name, e.builtIn ? e.name : std::string(), e.visible});
    fillEffects(items, maxBrightnessOf(kind_), maxSpeedOf(kind_));
}

void CLightControlUI::loadSwatchPresets() {
    const ColourPresetValues presets = ColourPresetStore().open();
    // Slots not present keep the colour their controls already have. Each present slot is forced
    // opaque and painted on both the lighting and the audio swatch.
    for (int i = 0; i < kColourSlots; ++i) {
        const ColourSlot& slot = presets.swatches[static_cast<std::size_t>(i)];
        if (!slot.present) continue;
        const ui::Argb colour = slot.argb | 0xFF000000u;
        if (ui::Control* c = child(indexed("color_option_", i))) c->setBkColor(colour);
        if (ui::Control* c = child(indexed("audiocolor_option_", i))) c->setBkColor(colour);
    }
}

// ------------------------------------------------------------------ showing values

void CLightControlUI::showLight(const LightInfoValues& v) {
    // applyEffectLayout runs last because it reads the effect from this list, which must already
    // hold the new selection.
    if (ui::Control* list = child("light_combo_modeSelect")) list->selectItem(v.selectItem);
    setBrightness(v.light);
    setSpeed(v.speed);
    setColourFields({v.red, v.green, v.blue});
    setPaletteColour({v.red, v.green, v.blue});
    setMultiColour(v.multiColor != 0);
    selectSecondaryMode(v.zzccLedMode);
    setDirection(v.fx);
    applyEffectLayout();
}

void CLightControlUI::selectEffect(int effect) {
    if (ui::Control* list = child("light_combo_modeSelect")) list->selectItem(effect);
    applyEffectLayout();
}

int CLightControlUI::currentEffect() const {
    ui::Control* list = child("light_combo_modeSelect");
    // Without the list, the stored state's selectItem stands in, so the layout still follows the
    // device.
    return list ? list->currentIndex() : device_.lightState().selectItem;
}

void CLightControlUI::selectCustomGroup(int group) {
    if (ui::Control* list = child("light_combo_custommodeSelect")) list->selectItem(group);
}

int CLightControlUI::currentCustomGroup() const {
    ui::Control* list = child("light_combo_custommodeSelect");
    // Gives -1 when the list is not there.
    return list ? list->currentIndex() : -1;
}

void CLightControlUI::selectSecondaryMode(int mode) {
    if (ui::Control* list = child("light_combo_ZZCCmodeSelect")) list->selectItem(mode);
}

int CLightControlUI::currentSecondaryMode() const {
    ui::Control* list = child("light_combo_ZZCCmodeSelect");
    return list ? list->currentIndex() : -1;
}

void CLightControlUI::setBrightness(int level) {
    if (ui::Control* s = child("deng_light_slider")) s->setValue(level);
}

int CLightControlUI::brightness() const {
    ui::Control* s = child("deng_light_slider");
    return s ? s->value() : 0;
}

void CLightControlUI::setSpeed(int speed) {
    if (ui::Control* s = child("deng_speed_slider")) s->setValue(speed);
}

int CLightControlUI::speed() const {
    ui::Control* s = child("deng_speed_slider");
    return s ? s->value() : 0;
}

void CLightControlUI::setColourFields(Rgb colour) {
    const std::array<std::uint8_t, 3> parts = {colour.red, colour.green, colour.blue};
    for (std::size_t i = 0; i < 3; ++i)
        if (ui::Control* f = child(kColourFields[i])) f->setText(std::to_string(parts[i]));
}

Rgb CLightControlUI::colourFields() const {
    std::array<std::uint8_t, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i)
        if (ui::Control* f = child(kColourFields[i]))
            parts[i] = readColourFieldText(f->text()).value;
    return {parts[0], parts[1], parts[2]};
}

void CLightControlUI::setPaletteColour(Rgb colour) {
    if (ui::Control* p = child("deng_Color_Pallet")) p->setSelectedColor(opaque(colour));
    if (ui::Control* p = child("deng_colordp_btn")) p->setBkColor(opaque(colour));
}

Rgb CLightControlUI::paletteColour() const {
    ui::Control* p = child("deng_Color_Pallet");
    return p ? rgbOf(p->selectedColor()) : Rgb{};
}

void CLightControlUI::setMultiColour(bool on) {
    if (ui::Control* c = child("deng_7color_check")) c->setSelected(on);
}

bool CLightControlUI::multiColour() const {
    ui::Control* c = child("deng_7color_check");
    return c && c->isSelected();
}

// Nonzero selects deng_FXL_check and zero selects deng_FXR_check. The other checkbox is not
// cleared here.
void CLightControlUI::setDirection(int direction) {
    if (ui::Control* c = child(direction != 0 ? "deng_FXL_check" : "deng_FXR_check"))
        c->setSelected(true);
}

// 1 only when the FXL checkbox exists and is selected; anything else reads as 0.
int CLightControlUI::direction() const {
    ui::Control* c = child("deng_FXL_check");
    return c && c->isSelected() ? 1 : 0;
}

ui::Argb CLightControlUI::swatchColor(int n) const {
    ui::Control* c = child(indexed("color_option_", n));
    // A missing swatch reads as 0, which rgbOf turns into black.
    return c ? c->bkColor() : 0;
}

ui::Argb CLightControlUI::audioSwatchColor(int n) const {
    ui::Control* c = child(indexed("audiocolor_option_", n));
    return c ? c->bkColor() : 0;
}

void CLightControlUI::setSameModeAllowed(bool allowed) {
    // The layout runs again so the same-mode button is shown or hidden at once.
    sameModeAllowed_ = allowed;
    applyEffectLayout();
}

// Fills any of the three fields, the palette and the preview that exist. Null entries are skipped.
void CLightControlUI::showColourOf(ui::Control* fields[3], ui::Control* palette,
                                   ui::Control* preview, Rgb colour) {
    const std::array<std::uint8_t, 3> parts = {colour.red, colour.green, colour.blue};
    for (std::size_t i = 0; i < 3; ++i)
        if (fields[i]) fields[i]->setText(std::to_string(parts[i]));
    if (palette) palette->setSelectedColor(opaque(colour));
    if (preview) preview->setBkColor(opaque(colour));
}

void CLightControlUI::showAudioLight(const AudioLightValues& values) {
    // Without the list or the preview nothing is shown and audio_ keeps its previous values.
    ui::Control* list = child("light_combo_audiomodeSelect");
    if (!list) {
        trace::line(" SetAudioLightInfo control is NULL");
        return;
    }
    ui::Control* preview = child("deng_audiocolordp_btn");
    if (!preview) {
        trace::line("GetAudioLightInfo control is NULL");
        return;
    }
    // audio_ is the base that collectAudioLight, takeAudioColour and the background reset start
    // from, so every field it holds survives a change made on the page.
    audio_ = values;
    list->selectItem(values.audioMode);
    ui::Control* fields[3] = {child(kAudioFields[0]), child(kAudioFields[1]),
                              child(kAudioFields[2])};
    // colorType 1 shows the foreground colour and anything else the background colour. The
    // seven-colour checkbox is only updated in the foreground case.
    const bool foreground = values.colorType == 1;
    const Rgb colour = foreground ? Rgb{values.fgRed, values.fgGreen, values.fgBlue}
                                  : Rgb{values.bkRed, values.bkGreen, values.bkBlue};
    showColourOf(fields, child("deng_audioColor_Pallet"), preview, colour);
    if (foreground) {
        if (ui::Control* c = child("audio_FgColor_check")) c->setSelected(true);
        if (ui::Control* c = child("deng_7audiocolor_check"))
            c->setSelected(values.sevenColor != 0);
    } else if (ui::Control* c = child("audio_BkColor_check")) {
        c->setSelected(true);
    }
    // Audio mode 3 disables both audio colour layouts; every other mode enables them.
    const bool usable = values.audioMode != 3;
    enable(child("light_audiocolor_layout"), usable);
    enable(child("audiocolorpallet_layout"), usable);
}

// Returns nullopt, with nothing traced but one line, when any of the five controls is missing.
// Fields the page does not show are carried over from audio_.
std::optional<AudioLightValues> CLightControlUI::collectAudioLight(bool takePreview) {
    ui::Control* list = child("light_combo_audiomodeSelect");
    ui::Control* multi = child("deng_7audiocolor_check");
    ui::Control* back = child("audio_BkColor_check");
    ui::Control* fore = child("audio_FgColor_check");
    ui::Control* preview = child("deng_audiocolordp_btn");
    if (!list || !multi || !back || !fore || !preview) {
        trace::line("GetAudioLightInfo control is NULL");
        return std::nullopt;
    }
    AudioLightValues v = audio_;
    v.audioMode = byteOf(list->currentIndex(), 255);
    v.sevenColor = multi->isSelected() ? 1 : 0;
    v.colorType = back->isSelected() ? 0 : 1;
    // Without takePreview the colours stay as in audio_. Switching between foreground and
    // background therefore does not copy the colour shown for one type into the other.
    if (takePreview) {
        const Rgb c = rgbOf(preview->bkColor());
        if (v.colorType == 1) {
            v.fgRed = c.red;
            v.fgGreen = c.green;
            v.fgBlue = c.blue;
        } else {
            v.bkRed = c.red;
            v.bkGreen = c.green;
            v.bkBlue = c.blue;
        }
    }
    return v;
}

// ------------------------------------------------------------------ effect layout

void CLightControlUI::applyEffectLayout() {
    // For keyboards the groups, captions and colour page are first reset to their defaults, so
    // nothing set for the previous effect lingers. The row and then its extra flags override these
    // defaults.
    const int effect = currentEffect();
    LayoutRow row;
    if (kind_ == kLightKeyboard) {
        show(child("lightcustom_layout"), false);
        show(child("deng_same_mode"), false);
        enable(child("deng_fx_layout"), 1);
        show(child("deng_speed_layout"), true);
        show(child("light_combo_ZZCCmodeSelectLayout"), false);
        enable(child("light_color_layout"), 1);
        if (ui::Control* c = child("deng_FXL_check")) c->setTextKey("light_set_right_to_left_text");
        if (ui::Control* c = child("deng_FXR_check")) c->setTextKey("light_set_left_to_right_text");
        show(child("light_combo_AudiomodeSelectLayout"), false);
        if (ui::Control* c = child("light_color_tablayout")) c->selectPage(0);
        row = keyboardRow(effect);
    } else {
        // Other classes only hide the same-mode button here; the visibility of their other groups
        // is left as it is.
        show(child("deng_same_mode"), false);
        row = kind_ == kLightMouse ? mouseRow(effect) : padRow(effect);
    }
    enable(child("lighteffect_layout"), 1);
    enable(child("deng_7color_check"), row.multi);
    enable(child("deng_color_layout"), row.colour);
    enable(child("colorpallet_layout"), row.pallet);
    enable(child("deng_light_layout"), row.light);
    enable(child("deng_speed_layout"), row.speed);
    enable(child("deng_fx_layout"), row.fx);
    enable(child("light_color_layout"), row.colourGroup);
    // The button appears only when both the effect's row and the editor allow same mode.
    if (row.same && sameModeAllowed_) show(child("deng_same_mode"), true);
    // Some effects show the button although they have no shared effect (the keyboard's 8, 13,
    // 14, 25): there it would do nothing, so it says so by being disabled.
    enable(child("deng_same_mode"), sharedTypeOf(kind_, effect) ? 1 : 0);
    // Captions are set only for rows that name them, which on keyboards replace the defaults set
    // above.
    if (row.leftCaption)
        if (ui::Control* c = child("deng_FXL_check")) c->setTextKey(row.leftCaption);
    if (row.rightCaption)
        if (ui::Control* c = child("deng_FXR_check")) c->setTextKey(row.rightCaption);
    if (row.extra & kHideSpeed) show(child("deng_speed_layout"), false);
    if (row.extra & kShowSecondary) show(child("light_combo_ZZCCmodeSelectLayout"), true);
    if (row.extra & kShowCustom) show(child("lightcustom_layout"), true);
    if (row.extra & kShowAudio) {
        show(child("light_combo_AudiomodeSelectLayout"), true);
        // Page 1 of the colour tab layout is the audio colour page that kShowAudio refers to; the
        // keyboard branch above selects page 0 for every other effect.
        if (ui::Control* c = child("light_color_tablayout")) c->selectPage(1);
    }
}

// ------------------------------------------------------------------ applying

LightInfoValues CLightControlUI::clamped(LightInfoValues v) const {
    v.light = byteOf(v.light, maxBrightnessOf(kind_));
    v.speed = byteOf(v.speed, maxSpeedOf(kind_));
    v.fx = v.fx ? 1 : 0;
    v.multiColor = v.multiColor ? 1 : 0;
    return v;
}

// Handlers start from the stored state, not from the controls, so each change alters only the one
// value it names.
LightInfoValues CLightControlUI::currentValues() const {
    return clamped(device_.lightState());
}

void CLightControlUI::apply(const LightInfoValues& values) {
    // Any change made through this editor ends the device's same-mode link, which sameMode sets
    // again.
    device_.channel().setLightLinked(false);
    device_.setLightSettings(clamped(values));
    device_.saveProfile();
    device_.applyProfile();
    device_.writeSettingsRecord(0, 0);
}

// Unlike apply, this neither clamps, clears the link nor writes the settings record.
void CLightControlUI::applyAudio(const AudioLightValues& values) {
    // The device passes them back to showAudioLight.
    device_.setAudioLightSettings(values);
    device_.saveProfile();
    device_.applyProfile();
}

// Choosing a single colour turns multi-colour off, both on the checkbox and in the stored values.
void CLightControlUI::takeColour(Rgb colour) {
    setColourFields(colour);
    setMultiColour(false);
    setPaletteColour(colour);
    LightInfoValues v = currentValues();
    v.red = colour.red;
    v.green = colour.green;
    v.blue = colour.blue;
    v.multiColor = 0;
    apply(v);
}

// The field just left is normalised first, and then all three fields are read, so the stored
// colour matches what the fields show.
void CLightControlUI::onColourFieldLeft(ui::Control* field) {
    // The field shows what is stored: "300" becomes "255", an empty field "0".
    const ColourFieldValue read = readColourFieldText(field->text());
    if (field->text() != read.text) field->setText(read.text);
    takeColour(colourFields());
}

// Starts from audio_ and changes only the colour of the type now chosen. The seven-colour flag is
// cleared only for the foreground.
void CLightControlUI::takeAudioColour(Rgb colour) {
    AudioLightValues v = audio_;
    if (v.colorType == 1) {
        v.fgRed = colour.red;
        v.fgGreen = colour.green;
        v.fgBlue = colour.blue;
        v.sevenColor = 0;
    } else {
        v.bkRed = colour.red;
        v.bkGreen = colour.green;
        v.bkBlue = colour.blue;
    }
    applyAudio(v);
}

void CLightControlUI::onAudioFieldLeft(ui::Control* field, int component) {
    // All three fields are read before the left field is rewritten. Each value already passes
    // through readColourFieldText, so the numbers stored do not depend on that rewrite.
    std::array<std::uint8_t, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i) {
        ui::Control* f = child(kAudioFields[i]);
        if (!f) {
            trace::line("GetLightAudioColor control is NULL");
            return;
        }
        parts[i] = readColourFieldText(f->text()).value;
    }
    // Unlike the lighting fields the audio fields would keep "300" while 255 is stored; they
    // show what is stored as well.
    const ColourFieldValue read = readColourFieldText(field->text());
    if (field->text() != read.text) field->setText(read.text);
    (void)component;
    takeAudioColour({parts[0], parts[1], parts[2]});
}

bool CLightControlUI::onKeyClicked(int key) {
    // Only a keyboard whose function page is 1 takes key clicks. The key is painted with the
    // stored colour, and the click counts as handled unless the device refuses it.
    if (kind_ != kLightKeyboard || device_.functionPage() != 1) return false;
    auto* keyboard = dynamic_cast<CZentrovaKeyboardDevice*>(&device_);
    if (!keyboard) return false;
    const LightInfoValues v = device_.lightState();
    return keyboard->setCustomKeyColour(key, {v.red, v.green, v.blue}) != kStatusCustomRefused;
}

// ------------------------------------------------------------------ notifications

bool CLightControlUI::handle(ui::Notification& n) {
    if (!n.sender || !root_) return false;
    const std::string name = n.sender->name();
    if (name.empty()) return false;
    std::string prefix;
    int number = 0;
    // A key of the device's picture (outside the editor's own controls).
    if (n.is("click") && splitIndexedName(name, prefix, number) && ui::sameName(prefix, "key_") &&
        device_.keyWidget(number) == n.sender)
        return onKeyClicked(number);
    if (root_->findSubControl(name) != n.sender) return false;
    return handleOwn(n, name);
}

// Dispatches first on the notification kind and then on the sender's name. The keyboard lambda
// yields null for every class but keyboards, so keyboard-only actions refuse other devices.
bool CLightControlUI::handleOwn(ui::Notification& n, const std::string& name) {
    auto is = [&](const char* a) { return ui::sameName(name, a); };
    std::string prefix;
    int number = 0;
    const bool isIndexed = splitIndexedName(name, prefix, number);
    auto keyboard = [&]() -> CZentrovaKeyboardDevice* {
        return kind_ == kLightKeyboard ? dynamic_cast<CZentrovaKeyboardDevice*>(&device_) : nullptr;
    };

    if (n.is("itemselect")) {
        if (is("light_combo_modeSelect")) {
            const int effect = n.sender->currentIndex();
            // A negative index means no selection, and it is not handled.
            if (effect < 0) return false;
            selectEffect(effect);
            LightInfoValues v = currentValues();
            v.selectItem = byteOf(effect, 255);
            apply(v);
            return true;
        }
        if (is("light_combo_ZZCCmodeSelect")) {
            if (!keyboard() || n.sender->currentIndex() < 0) return false;
            LightInfoValues v = currentValues();
            v.zzccLedMode = byteOf(n.sender->currentIndex(), 255);
            apply(v);
            return true;
        }
        // The device has to accept the group before anything is stored. This path saves the
        // profile and writes the record, but does not apply the profile or clear the link.
        if (is("light_combo_custommodeSelect")) {
            CZentrovaKeyboardDevice* kb = keyboard();
            if (!kb || kb->chooseCustomGroup(n.sender->currentIndex()) == kStatusCustomRefused)
                return false;
            LightInfoValues v = currentValues();
            v.customGroup = byteOf(n.sender->currentIndex(), 255);
            device_.setLightSettings(v);
            device_.saveProfile();
            device_.writeSettingsRecord(0, 0);
            return true;
        }
        if (is("light_combo_audiomodeSelect")) {
            // The audio mode change is treated as handled even when the controls are missing and
            // nothing is applied.
            if (auto v = collectAudioLight(true)) applyAudio(*v);
            return true;
        }
        return false;
    }
    if (n.is("valuechanged")) {
        if (!is("deng_light_slider") && !is("deng_speed_slider")) return false;
        LightInfoValues v = currentValues();
        (is("deng_light_slider") ? v.light : v.speed) = byteOf(n.sender->value(), 255);
        apply(v);
        return true;
    }
    if (n.is("killfocus")) {
        // One loop checks both the lighting fields and the audio fields at the same index.
        for (std::size_t i = 0; i < 3; ++i) {
            if (is(kColourFields[i])) {
                onColourFieldLeft(n.sender);
                return true;
            }
            if (is(kAudioFields[i])) {
                onAudioFieldLeft(n.sender, static_cast<int>(i));
                return true;
            }
        }
        return false;
    }
    if (n.is("colorchanged")) {
        // The new colour arrives in wParam as ARGB. The alpha is dropped.
        const Rgb colour = rgbOf(static_cast<ui::Argb>(n.wParam));
        if (is("deng_Color_Pallet")) {
            takeColour(colour);
            return true;
        }
        if (is("deng_audioColor_Pallet")) {
            takeAudioColour(colour);
            return true;
        }
        return false;
    }
    if (n.is("selectchanged")) {
        if (is("deng_7color_check")) {
            LightInfoValues v = currentValues();
            v.multiColor = n.sender->isSelected() ? 1 : 0;
            apply(v);
            return true;
        }
        if (is("deng_FXL_check") || is("deng_FXR_check")) {
            // Only the checkbox being selected acts; the other one's deselection is ignored, so
            // one direction change stores once.
            if (!n.sender->isSelected()) return false;
            LightInfoValues v = currentValues();
            v.fx = is("deng_FXL_check") ? 1 : 0;
            apply(v);
            return true;
        }
        if (is("deng_7audiocolor_check")) {
            if (auto v = collectAudioLight(true)) applyAudio(*v);
            return true;
        }
        if (is("audio_BkColor_check") || is("audio_FgColor_check")) {
            // The colours are not taken from the preview, so the colour shown for the old type is
            // not written into the new type.
            if (!n.sender->isSelected()) return false;
            if (auto v = collectAudioLight(false)) applyAudio(*v);
            return true;
        }
        return false;
    }
    if (n.is("click")) {
        if (isIndexed && ui::sameName(prefix, "color_option_")) {
            takeColour(rgbOf(swatchColor(number)));
            return true;
        }
        if (isIndexed && ui::sameName(prefix, "audiocolor_option_")) {
            takeAudioColour(rgbOf(audioSwatchColor(number)));
            return true;
        }
        if (is("custom_bright_color_btn") || is("custom_off_color_btn")) {
            CZentrovaKeyboardDevice* kb = keyboard();
            if (!kb) return false;
            const LightInfoValues v = device_.lightState();
            // The button that was clicked chooses bright or off, and the stored colour is passed
            // along with it.
            kb->fillCustomColours(is("custom_bright_color_btn"), {v.red, v.green, v.blue});
            return true;
        }
        if (is("deng_same_mode")) return sameMode();
        if (is("Close_bkColor_btn")) {
            // Sets only the background colour to zero; every other audio field keeps its value
            // from audio_.
            AudioLightValues v = audio_;
            v.bkRed = v.bkGreen = v.bkBlue = 0;
            applyAudio(v);
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------ same mode

bool CLightControlUI::sameMode() {
    // Refuses, with nothing changed, when the stored effect has no shared type.
    const LightInfoValues current = device_.lightState();
    const std::optional<int> type = sharedTypeOf(kind_, current.selectItem);
    if (!type) return false;

    // The shared effect is in place before any device is linked: the synchronisation thread
    // animates the first linked device with these values, never with the previous ones.
    SharedLightEffect shared;
    shared.type = static_cast<std::uint8_t>(*type);
    shared.brightness = current.light;
    shared.speed = current.speed;
    shared.direction = current.fx;
    shared.multiColor = current.multiColor;
    shared.red = current.red;
    shared.green = current.green;
    shared.blue = current.blue;
    context_.shared->set(shared);

    // This device is added when the context's list lacks it, and with no list it is the only
    // device.
    std::vector<CZentrovaUSBDevice*> devices;
    if (context_.devices) devices = context_.devices();
    if (std::find(devices.begin(), devices.end(), &device_) == devices.end())
        devices.push_back(&device_);
    // Devices are handled class by class in this order. Devices of any other class, null entries
    // and closed channels are skipped.
    for (int lightClass : {kLightKeyboard, kLightMouse, kLightMousePad, kLightHeadset}) {
        for (CZentrovaUSBDevice* d : devices) {
            if (!d || lightClassOf(d->deviceKind()) != lightClass || !d->channel().isOpen())
                continue;
            LightInfoValues v = d->lightState();
            // The same shared type maps to each class's own effect index.
            v.selectItem = static_cast<std::uint8_t>(sharedEffectOf(lightClass, *type));
            // Each device within its own ranges: a mouse's speed 4 is a keyboard's 3.
            v.light = byteOf(current.light, maxBrightnessOf(lightClass));
            v.speed = byteOf(current.speed, maxSpeedOf(lightClass));
            v.fx = current.fx ? 1 : 0;
            v.multiColor = current.multiColor ? 1 : 0;
            v.red = current.red;
            v.green = current.green;
            v.blue = current.blue;
            // The link is set before the values are stored, and an editor showing that device is
            // updated to the new values as well.
            d->channel().setLightLinked(true);
            if (LightingEditorLink* editor = d->lightingEditor()) editor->showLight(v);
            d->setLightSettings(v);
            d->saveProfile();
            d->applyProfile();
            d->writeSettingsRecord(0, 0);
        }
    }
    return true;
}

// ------------------------------------------------------------------ game events

int CLightControlUI::effectCount() const {
    // An empty or missing list falls back to the class's built-in count.
    ui::Control* list = child("light_combo_modeSelect");
    const int listed = list ? list->itemCount() : 0;
    return listed > 0 ? listed : builtInEffects(kind_);
}

// Accepts variant 0 to 2 and only an effect the list holds that also fits in a byte; anything else
// changes nothing.
bool CLightControlUI::showGameEffect(std::int64_t variant, std::int64_t effect) {
    // The effect comes from another program: only one of this device's effects is taken.
    if (variant < 0 || variant > 2 || effect < 0 || effect >= effectCount() || effect > 255)
        return false;
    LightInfoValues v = currentValues();
    // Variant 0 stores an effect to return to. A stored effect of 0 or above 20 becomes 1: 25
    // gives 1 and 7 gives 7.
    if (variant == 0 && !gamePending_) {
        // Taken only from the user's own effect: a second event within the moment must not
        // make the game's effect the one to return to.
        const int current = v.selectItem;
        v.oldLedMode = static_cast<std::uint8_t>(current == 0 || current > 20 ? 1 : current);
    }
    v.selectItem = static_cast<std::uint8_t>(effect);
    // Setting the flag before apply means a second event leaves the effect to return to alone.
    gamePending_ = true;
    selectEffect(static_cast<int>(effect));
    apply(v);
    return true;
}

// Does nothing unless a game effect is pending. The effect to return to, oldLedMode, is read back
// from the stored state and selected in the list and on the device.
void CLightControlUI::restoreGameEffect() {
    if (!gamePending_) return;
    gamePending_ = false;
    LightInfoValues v = currentValues();
    v.selectItem = v.oldLedMode;
    selectEffect(v.selectItem);
    apply(v);
}

} // namespace quasar
