#include "devices/keyboard_device.h"

#include <algorithm>
#include <cstdio>

#include "keymodel/action_label.h"
#include "keymodel/factory_tables.h"
#include "keymodel/translate.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "profiles/jsonfileio.h"
#include "profiles/side_stores.h"
#include "shell/toolkit/attributes.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

namespace {

constexpr int kPowerMessage = 3329;
constexpr int kPerKeyEffect = 20;
constexpr std::size_t kPowerReportBytes = 6;

bool isIntegral(const Json::Value& v) {
    return v.isInt64() || v.isUInt64() ||
           (v.isDouble() && v.asDouble() == static_cast<double>(v.asInt64()));
}

// A stored action: an integer in 0..0xFFFFFF; anything else is not one.
std::optional<KeyAction> storedAction(const Json::Value& element, const char* key) {
    if (!element.isObject()) return std::nullopt;
    const Json::Value& v = element[key];
    if (!isIntegral(v)) return std::nullopt;
    const Json::Int64 n = v.asInt64();
    if (n < 0 || n > 0xFFFFFF) return std::nullopt;
    return actionFromInt(static_cast<std::uint32_t>(n));
}

} // namespace

CZentrovaKeyboardDevice::CZentrovaKeyboardDevice(ChannelTimeouts timeouts)
    : CZentrovaUSBDevice(timeouts), effects_(std::make_unique<KeyboardLighting>(canvas_)),
      worker_(std::make_unique<LightingWorker>(*effects_)) {
    className_ = "keyboard";
}

CZentrovaKeyboardDevice::~CZentrovaKeyboardDevice() {
    // The lighting editor calls into this object: it goes before anything else.
    setLightingEditor(nullptr);
    // The listeners call into this object and hand key reactions to the worker: they end
    // first, then the worker, before any of the members go.
    detachEventInterface(kEventCable);
    detachEventInterface(kEventReceiver);
    stopLightingWorker();
}

std::atomic<bool>& CZentrovaKeyboardDevice::reloadFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void CZentrovaKeyboardDevice::setUpWithoutPage(const InterfaceSlot& identity,
                                               const std::string& dataRoot) {
    const int row = 1; // the keyboard's row of the class tables
    const DeviceView& view = DeviceViewTable[row];
    setPageLayoutFile(view.pageLayoutFile);
    setMainWindow(nullptr);
    setKeyCount(view.keyCount);
    setLightCount(view.lightCount);
    setOptionRow(row);
    setBatteryFlag(view.batteryFlag != 0);
    setDataRoot(dataRoot);
    setClassName(DeviceOptionTable[row].className);
    setBatteryIndicator(nullptr);
    setDeviceIdentity(identity);
    setClassIndex(DeviceOptionTable[row].classIndex);
    setLightStoreName(view.lightStoreName);
    bindPageWidgets();
    setReceiverMode(isReceiverKind(identity.kind));
}

// ------------------------------------------------------------------ page and profile

void CZentrovaKeyboardDevice::bindPageWidgets() {
    if (window_ && page_ && !pageLayoutFile_.empty()) {
        window_->addNotifier(this);
        window_->loadLayoutInto(page_, pageLayoutFile_);
    }
    CZentrovaUSBDevice::bindPageWidgets();
}

void CZentrovaKeyboardDevice::setClassIndex(int index) {
    CZentrovaUSBDevice::setClassIndex(index);
    profile_.setDeviceIndex(0);
}

void CZentrovaKeyboardDevice::setLightSettings(const LightInfoValues& values) {
    CZentrovaUSBDevice::setLightSettings(values);
    profile_.setLightInfo(values);
    // A new effect starts from its set-up in the preview.
    if (!KeyboardLighting::hasRoutine(values.selectItem)) loadLightingLists();
    effects_->selectEffect(values);
}

void CZentrovaKeyboardDevice::setAudioLightSettings(const AudioLightValues& values) {
    CZentrovaUSBDevice::setAudioLightSettings(values);
    profile_.setAudioLightInfo(values);
    effects_->setAudioLightSettings(values);
}

void CZentrovaKeyboardDevice::feedAudioSpectrum(const std::int32_t* data, int count) {
    effects_->feedAudioSpectrum(data, count);
}

void CZentrovaKeyboardDevice::feedAudioLevels(const std::int32_t* data, int count) {
    effects_->feedAudioLevels(data, count);
}

void CZentrovaKeyboardDevice::selectKey(int keyIndex) {
    // No key, or one past the key list: nothing is selected, so nothing can be stored for it.
    if (keyIndex < 0 || keyIndex >= static_cast<int>(keys_.size())) return;
    // The key being edited carries the selection mark while the key page shows.
    if (auto* previous = ui::as<ui::IDeviceKeyButton>(keyWidget(selectedKey_)))
        previous->setKeySelected(false);
    selectedKey_ = keyIndex;
    if (auto* key = ui::as<ui::IDeviceKeyButton>(keyWidget(selectedKey_)))
        key->setKeySelected(functionPage_ == 2);
    showSelectedKey();
}

void CZentrovaKeyboardDevice::showSelectedKey() {
    if (!keyEditor_ || selectedKey_ < 0 || selectedKey_ >= static_cast<int>(keys_.size())) return;
    const KeyAssignmentEntry& e = keys_[static_cast<std::size_t>(selectedKey_)];
    keyEditor_->setKey(e.current, e.defaultEntry);
}

void CZentrovaKeyboardDevice::showFunctionPage(int type) {
    CZentrovaUSBDevice::showFunctionPage(type);
    // The lights show colours on the lighting page only: paint them again on a switch.
    repaintPending_ = true;
    constexpr int kFnKey = 110;
    if (type != 1 && type != 2) return;
    // The edited key's mark belongs to the key page only: on the lighting page marks choose the
    // keys to paint.
    if (auto* key = ui::as<ui::IDeviceKeyButton>(keyWidget(selectedKey_)))
        key->setKeySelected(type == 2);
    if (auto* key = ui::as<ui::IDeviceKeyButton>(keyWidget(kFnKey)))
        key->setKeySelected(type == 1 || (type == 2 && selectedKey_ == kFnKey));
}

void CZentrovaKeyboardDevice::setProfilePaths() {
    const std::string folder = dataFolder();
    profile_.setProfilePath(currentProfileName_.empty() ? std::string()
                                                        : folder + currentProfileName_ + ".Json");
    profile_.setLightLibraryPath(folder + lightStoreName_ + ".config");
}

bool CZentrovaKeyboardDevice::saveProfile() {
    return profile_.save();
}

KeyList CZentrovaKeyboardDevice::sanitizedKeyList() {
    // The profile's list is read element by element: an element that is not an object or whose
    // action is not a 24-bit integer takes the key's default (and a missing default the key's
    // factory action); a short list is completed from the factory actions and a long one cut
    // at the key count, so every key index has exactly one entry.
    profile_.getKeyList(); // keeps the document's cache in step
    const Json::Value& section = profile_.currentSection();
    const Json::Value none;
    const Json::Value& list = section.isObject() ? section["KeyList"] : none;
    const int count = std::max(keyCount_, kKeyTableKeys);
    KeyList keys;
    keys.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const KeyAction factory = i < static_cast<int>(KeyPositionTable.size())
                                      ? toKeyAction(KeyPositionTable[static_cast<std::size_t>(i)])
                                      : KeyAction{};
        const Json::Value& e = list.isArray() && i < static_cast<int>(list.size()) ? list[i] : none;
        const KeyAction byDefault = storedAction(e, "DefaultAssignment").value_or(factory);
        const KeyAction current = storedAction(e, "Assignment").value_or(byDefault);
        keys.push_back(makeKeyAssignment(static_cast<std::uint16_t>(i), current, byDefault));
    }
    return keys;
}

void CZentrovaKeyboardDevice::loadProfile() {
    setProfilePaths();
    profile_.setFallbackPath(defaultProfileFile());
    profile_.loadSection(profile_.profilePath());
    keys_ = sanitizedKeyList();
    applyProfile();
    system_ = profile_.getSystemStages();
    showSelectedKey();
}

void CZentrovaKeyboardDevice::loadLightingLists() {
    effects_->setLightList(profile_.getLightList());
    // The steps of a user light effect come from its file beside the light library.
    if (!profile_.lightLibraryPath().empty())
        profile_.loadLightLibrary(profile_.lightLibraryPath());
    effects_->setEffectSteps(profile_.getCustomEffect());
    const int group = profile_.getCustomLightGroup();
    const auto stored = profile_.getCustomLightColors(group, lightCount_);
    std::array<LightEntry, KeyboardLighting::kLights> custom{};
    for (std::size_t i = 0; i < stored.size() && i < custom.size(); ++i)
        custom[i] = {stored[i].red, stored[i].green, stored[i].blue, stored[i].alpha};
    effects_->setCustomColors(custom);
}

int CZentrovaKeyboardDevice::applyProfile() {
    const int previous = lightState_.selectItem;
    lightState_ = profile_.getLightInfo();
    audioLight_ = profile_.getAudioLightInfo();
    loadLightingLists();
    effects_->setAudioLightSettings(audioLight_);
    // The set-up runs with every lighting value, not the effect number alone; for effect 20 it
    // paints the custom colours just loaded, which then go to the keyboard.
    const bool setUp = effects_->selectEffect(lightState_);
    if (setUp && lightState_.selectItem == kPerKeyEffect) sendKeyColours(true);
    if (lighting_ &&
        (lightState_.selectItem != previous || lightState_.selectItem == kPerKeyEffect))
        lighting_->effectSelected(lightState_.selectItem);
    return 1;
}

void CZentrovaKeyboardDevice::loadDefaultProfile() {
    setProfilePaths();
    const std::string path = profile_.profilePath();
    const Json::Value factory = JsonFileIo().readJsonFile(defaultProfileFile());
    const Json::Value& devices = factory.isObject() ? factory["Device"] : Json::Value::null;
    const Json::Value& section =
        devices.isArray() && !devices.empty() ? devices[0] : Json::Value::null;
    if (section.isObject() && !path.empty() && !profile_.writeSection(section, path))
        trace::printf("keyboard: factory settings not written to %s\n", path.c_str());
    loadProfile();
    saveProfile();
    refreshView();
}

void CZentrovaKeyboardDevice::createDefaultStores() {
    MacroStore store(dataFolder());
    store.load();
    macroNames_ = store.names();
    const LightNameLists names = readLightNames(defaultLightNamesPath(), classIndex_);
    modeTable_.clear();
    for (const LightEffectName& e : names.effects)
        modeTable_.push_back(e.value);
    // The user's light effects follow the built-in ones in the effect list.
    profile_.setFirstCustomEffect(firstUserLightEffect(classIndex_));
    storesLoaded_ = true;
}

int CZentrovaKeyboardDevice::macroCount() {
    MacroStore store(dataFolder());
    store.load();
    return static_cast<int>(store.macros().size());
}

void CZentrovaKeyboardDevice::refreshView() {
    createDefaultStores();
    refreshKeyLabels();
    showSystemSettings();
    if (LightingEditorLink* editor = lightingEditor()) {
        showLightingInEditor();
        editor->selectCustomGroup(lightState_.customGroup);
    }
}

void CZentrovaKeyboardDevice::refreshKeyLabels() {
    if (!page_) return;
    const auto labels = computeKeyLabels(keys_, macroNames_, ActionDevice::Keyboard);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const KeyButtonLabel& l = labels[i];
        ui::Control* key = keyWidget(static_cast<int>(i));
        if (!key || l.label.empty()) continue;
        key->setText(l.label);
        key->setToolTip(l.tooltip);
        // The key-set mark tells that a key does something else than its own name says.
        auto* button = ui::as<ui::IDeviceKeyButton>(key);
        if (l.hasOwn && button && button->isKeySetImageHidden() != l.ownFunction) {
            button->setKeySetImageHidden(l.ownFunction);
            key->invalidate();
        }
    }
}

void CZentrovaKeyboardDevice::validateMacroKeys() {
    const int count = macroCount();
    bool changed = false;
    for (KeyAssignmentEntry& k : keys_) {
        const KeyAction a = k.current.action;
        if (isMacroAction(a) && a.p1 >= count) {
            k.current.action = k.defaultEntry.action;
            changed = true;
        }
    }
    if (changed) {
        profile_.setKeyList(keys_);
        refreshView();
        showSelectedKey();
    }
    createDefaultStores();
}

void CZentrovaKeyboardDevice::replaceKeyList(const KeyList& keys) {
    keys_ = keys;
    profile_.setKeyList(keys_);
    showSelectedKey();
}

bool CZentrovaKeyboardDevice::storeKeyAssignment(const KeyAssignmentEntry& entry) {
    if (selectedKey_ < 0 || selectedKey_ >= static_cast<int>(keys_.size())) return false;
    const auto index = static_cast<std::uint16_t>(selectedKey_);
    keys_[static_cast<std::size_t>(selectedKey_)] =
        makeKeyAssignment(index, entry.current.action, entry.defaultEntry.action);
    profile_.setKeyList(keys_);
    return true;
}

// ------------------------------------------------------------------ device commands

int CZentrovaKeyboardDevice::note(const char* step, int status) {
    if (status != kStatusOk && lastFailure_.step.empty()) lastFailure_ = Failure{step, status};
    return status;
}

namespace {

// No answer at all: the keyboard is gone or hangs. Every further command of the sequence would
// wait out its own time-out on the caller's thread (the window's), so the sequence ends here.
// A keyboard that answers, even with a refusal, is asked the rest.
bool unanswered(int status) {
    return status == kStatusNoAnswer || status == kStatusWriteFailed ||
           status == kStatusUnreachable;
}

} // namespace

int CZentrovaKeyboardDevice::bracketedWrite(const char* step, const std::function<int()>& write) {
    const int begin = ConfigBegin(channel_);
    int first = note("ConfigBegin", begin);
    // Unanswered, the keyboard cannot have entered the configuration state for sure, and its
    // ConfigEnd would only cost another time-out; the next sequence brackets itself again.
    if (unanswered(begin)) return first;
    const int w = write();
    if (first == kStatusOk) first = note(step, w);
    const int e = ConfigEnd(channel_);
    if (first == kStatusOk) first = note("ConfigEnd", e);
    return first;
}

int CZentrovaKeyboardDevice::readDeviceConfig() {
    clearFailure();
    if (!open()) return kStatusNoAnswer;
    const int begin = ConfigBegin(channel_);
    int result = note("ConfigBegin", begin);
    if (unanswered(begin)) return result;
    DeviceInfoBlock info;
    const int r = ReadDeviceInfo(channel_, info);
    if (r != kStatusOk) {
        result = note("ReadDeviceInfo", r);
    } else {
        info_ = info;
        infoRead_ = true;
        const int e = info.keyTableEntries();
        if (e > kMaxKeyTableEntries || !channel_.setBlockSize(static_cast<std::uint16_t>(e * 3))) {
            // A key table the block cannot hold: nothing is read, and nothing will be written.
            keyTableEntries_ = 0;
            result = note("KeyTableSize", kStatusBadBlock);
        } else if (e == 0) {
            keyTableEntries_ = 0;
        } else {
            std::array<std::uint8_t, kKeyBlockBytes> table{};
            std::array<std::uint8_t, kKeyBlockBytes> leds{};
            int t =
                ReadKeyTable(channel_, std::span(table.data(), static_cast<std::size_t>(e) * 3));
            if (t == kStatusOk)
                t = note(
                    "ReadKeyLedMap",
                    ReadKeyLedMap(channel_, std::span(leds.data(), static_cast<std::size_t>(e))));
            else
                note("ReadKeyTable", t);
            if (t == kStatusOk) {
                keyTable_ = table;
                keyLedMap_ = leds;
                keyTableEntries_ = e;
            } else {
                keyTableEntries_ = 0;
                if (result == kStatusOk) result = t;
            }
        }
    }
    const int end = ConfigEnd(channel_);
    if (result == kStatusOk) result = note("ConfigEnd", end);
    buildKeyMaps();
    return result;
}

void CZentrovaKeyboardDevice::buildKeyMaps() {
    maps_ = buildKeyMapsFrom(std::span(keyTable_.data(), keyTable_.size()), keyTableEntries_,
                             std::span(keyLedMap_.data(), keyLedMap_.size()));
    setKeyMaps(maps_.position, maps_.led);
}

std::vector<int> CZentrovaKeyboardDevice::collectUsedMacros() {
    return usedMacroList(keys_, maps_, macroCount());
}

int CZentrovaKeyboardDevice::writeKeyTable(const KeyList& assignments, int block) {
    clearFailure();
    if (open()) {
        DeviceInfoBlock info;
        const int r = ReadDeviceInfo(channel_, info);
        if (r != kStatusOk) return note("ReadDeviceInfo", r);
        info_ = info;
        infoRead_ = true;
        const int e = info.keyTableEntries();
        // Positions come from the table read at connection: a keyboard that now reports another
        // size (or none we could read) would get a table built for a different layout.
        if (keyTableEntries_ == 0 || e != keyTableEntries_ ||
            !channel_.setBlockSize(static_cast<std::uint16_t>(e * 3)))
            return note("KeyTableSize", kStatusBadBlock);
    }
    if (keyTableEntries_ == 0) return kStatusOk; // nothing known of the keyboard to write
    const std::vector<std::uint8_t> image =
        buildKeyTableImage(std::span(keyTable_.data(), keyTable_.size()), keyTableEntries_,
                           assignments, maps_, macroCount());
    if (!open()) return kStatusOk;
    return bracketedWrite("WriteKeyTable", [&] { return WriteKeyTable(channel_, image, block); });
}

int CZentrovaKeyboardDevice::writeCurrentKeyTable(int block) {
    return writeKeyTable(keys_, block);
}

int CZentrovaKeyboardDevice::writeMacros(const std::vector<int>& macros) {
    clearFailure();
    if (open()) {
        DeviceInfoBlock info;
        const int r = ReadDeviceInfo(channel_, info);
        if (r != kStatusOk) {
            note("ReadDeviceInfo", r);
            return kMacrosDeviceFailed;
        }
        info_ = info;
        infoRead_ = true;
    }
    MacroStore store(dataFolder());
    store.load();
    if (store.macros().empty() || macros.empty()) return 0;
    std::vector<MacroEvents> events;
    events.reserve(macros.size());
    for (int index : macros) {
        // Each file is read once; a missing or damaged one counts as a macro without events.
        const bool known = index >= 0 && index < static_cast<int>(store.macros().size());
        events.push_back(known ? macroEvents(store.readMacroFile(index)) : MacroEvents{});
    }
    const std::size_t total = macroImageLength(events);
    // Without a read of the keyboard its memory is unknown: the check waits for the next write
    // with the keyboard present.
    if (infoRead_) {
        const std::size_t memory = std::size_t{info_.macroMemoryUnits()} * 128u;
        if (memory == 0) return -1;
        if (total > memory) return macroOverflowCount(total, memory);
    }
    const auto image = buildMacroImage(events);
    if (!image) return -1;
    if (!open()) return 0;
    const int r = bracketedWrite("WriteMacroData",
                                 [&] { return WriteMacroData(channel_, *image, image->size()); });
    return r == kStatusOk ? 0 : kMacrosDeviceFailed;
}

int CZentrovaKeyboardDevice::writeSettingsRecord(int profile, int firstByte) {
    return writeSettingsRecordOf(profile_.getLightInfo(), profile, firstByte);
}

int CZentrovaKeyboardDevice::writeSettingsRecordOf(const LightInfoValues& light, int profile,
                                                   int firstByte) {
    clearFailure();
    if (!storesLoaded_) createDefaultStores();
    const SettingsRecord record = buildSettingsRecord(light, profile_.getSystemStages(), modeTable_,
                                                      static_cast<std::uint8_t>(firstByte));
    if (!open()) return kStatusOk;
    const auto offset =
        static_cast<std::uint16_t>(std::clamp(profile, 0, 255) * kSettingsRecordStride);
    return bracketedWrite("WriteSettings",
                          [&] { return WriteSettings(channel_, record, record.size(), offset); });
}

int CZentrovaKeyboardDevice::readActiveSettings() {
    clearFailure();
    if (!open()) return kStatusNoAnswer;
    if (!storesLoaded_) createDefaultStores();
    std::uint8_t active = 0;
    int r = ReadSettings(channel_, std::span(&active, 1), 1, 0);
    if (r != kStatusOk) return note("ReadSettings", r);
    SettingsRecord record{};
    r = ReadSettings(channel_, record, record.size(),
                     static_cast<std::uint16_t>(active * kSettingsRecordStride));
    if (r != kStatusOk) return note("ReadSettings", r);

    activeProfile_ = active;
    mirrorRecord_ = record;
    mirrorRecord_[16] = 0;
    mirror_ = decodeSettingsRecord(record, modeTable_);

    LightInfoValues light = lightState_;
    const int previous = light.selectItem;
    if (mirror_.effect) light.selectItem = *mirror_.effect;
    light.light = mirror_.brightness;
    light.speed = mirror_.speed;
    light.fx = mirror_.direction;
    light.multiColor = mirror_.multiColor;
    light.red = mirror_.red;
    light.green = mirror_.green;
    light.blue = mirror_.blue;
    light.zzccLedMode = mirror_.extraEffect;
    lightState_ = light;
    if (!KeyboardLighting::hasRoutine(light.selectItem) && light.selectItem != previous) {
        profile_.setLightInfo(light);
        loadLightingLists();
    }
    const bool setUp = effects_->selectEffect(light);
    if (setUp && light.selectItem == kPerKeyEffect) sendKeyColours(true);
    if (lighting_ && (light.selectItem != previous || light.selectItem == kPerKeyEffect))
        lighting_->effectSelected(light.selectItem);

    system_.key6Flag = mirror_.sixKey;
    system_.winFlag = mirror_.winLock;
    system_.wFlag = mirror_.wFlag;
    profile_.setSystemStages(system_);
    profile_.setLightInfo(light);
    saveProfile();
    return kStatusOk;
}

int CZentrovaKeyboardDevice::sendKeyColours(bool scaled) {
    // The user's colours, not the live table: an effect's animation is never sent as them.
    const auto custom = effects_->customColors();
    const std::size_t n =
        std::min<std::size_t>(custom.size(), static_cast<std::size_t>(std::max(lightCount_, 0)));
    const auto buffer = buildKeyColourBuffer(std::span(custom.data(), n), maps_, scaled);
    coloursSent_ = false;
    // Per-key colours go by cable only.
    if (!open() || channel_.receiverMode() || keyTableEntries_ == 0) return kStatusOk;
    const int r = note(
        "WriteKeyColors",
        WriteKeyColors(channel_, buffer, static_cast<std::size_t>(keyTableEntries_) * 3, 0, 512));
    coloursSent_ = r == kStatusOk;
    return r;
}

int CZentrovaKeyboardDevice::resendCustomColours() {
    clearFailure();
    loadLightingLists();
    // The picture of effect 20 shows the group just loaded.
    if (lightState_.selectItem == kPerKeyEffect) effects_->runSetUp();
    return sendKeyColours(true);
}

void CZentrovaKeyboardDevice::storeCustomColours() {
    const auto custom = effects_->customColors();
    std::vector<CustomLightColor> colours(
        std::min<std::size_t>(custom.size(), static_cast<std::size_t>(std::max(lightCount_, 0))));
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = {custom[i].red, custom[i].green, custom[i].blue, custom[i].brightness};
    profile_.setCustomLightColors(profile_.getCustomLightGroup(), colours);
    saveProfile();
}

int CZentrovaKeyboardDevice::setCustomKeyColour(int key, Rgb colour) {
    clearFailure();
    if (lightState_.selectItem != kPerKeyEffect || key < 0 || key >= lightCount_)
        return kStatusCustomRefused;
    effects_->setCustomColor(key, {colour.red, colour.green, colour.blue, 255});
    effects_->runSetUp();
    storeCustomColours();
    return sendKeyColours(false);
}

int CZentrovaKeyboardDevice::fillCustomColours(bool bright, Rgb colour) {
    clearFailure();
    std::array<LightEntry, KeyboardLighting::kLights> custom{};
    if (bright) custom.fill({colour.red, colour.green, colour.blue, 255});
    effects_->setCustomColors(custom);
    if (lightState_.selectItem == kPerKeyEffect) effects_->runSetUp();
    const int r = sendKeyColours(true);
    storeCustomColours();
    return r;
}

int CZentrovaKeyboardDevice::chooseCustomGroup(int group) {
    clearFailure();
    if (group < 0 || group >= kCustomColourGroups) return kStatusCustomRefused;
    lightState_.customGroup = static_cast<std::uint8_t>(group);
    profile_.setLightInfo(lightState_);
    profile_.setCustomLightGroup(group);
    saveProfile();
    return resendCustomColours();
}

// ------------------------------------------------------------------ lighting worker

void CZentrovaKeyboardDevice::startLightingWorker() {
    stopLightingWorker();
    effects_->setKeyPositions(
        std::vector<std::uint8_t>(maps_.position.begin(), maps_.position.end()));
    loadLightingLists();
    suspension_ = -1;
    updateLightingSuspension();
    worker_->setPreviewVisible(previewVisible_);
    worker_->start();
}

void CZentrovaKeyboardDevice::stopLightingWorker() {
    worker_->stop(kLightingStopTimeoutMs);
}

void CZentrovaKeyboardDevice::setPreviewVisible(bool visible) {
    // The window asks often; the worker is woken only by a change.
    const bool changed = visible != previewVisible_;
    if (visible && changed) repaintPending_ = true;
    CZentrovaUSBDevice::setPreviewVisible(visible);
    // Suspended first: a worker woken by the new visibility never steps a closed keyboard.
    updateLightingSuspension();
    if (changed) worker_->setPreviewVisible(visible);
    if (visible && changed) framesWanted();
}

void CZentrovaKeyboardDevice::updateLightingSuspension() {
    const int suspended = !open() || channel_.lightLinked() ? 1 : 0;
    if (suspended == suspension_) return;
    suspension_ = suspended;
    worker_->setSuspended(suspended != 0);
}

bool CZentrovaKeyboardDevice::repaintPreview() {
    repaintPending_ = true;
    paintedOnce_ = false;
    return pushLightFrame();
}

bool CZentrovaKeyboardDevice::pushLightFrame() {
    updateLightingSuspension();
    if (page_) {
        if (!previewVisible_) return false;
        const std::uint64_t now = previewClock_ ? previewClock_() : tickCount();
        if (paintedOnce_ && now - lastPaintMs_ < kPreviewFrameMs) return false;
        // A change waits for the next frame; it is not lost.
        if (!canvas_.takeChanged() && !repaintPending_) return false;
        lastPaintMs_ = now;
        paintedOnce_ = true;
        repaintPending_ = false;
    } else if (!canvas_.takeChanged()) {
        return false;
    }
    const bool lit = functionPage_ == 1;
    const int n = std::min(lightCount_, kKeyTableKeys);
    for (int i = 0; i < n; ++i) {
        auto* light = ui::as<ui::IDeviceKeyButton>(lightWidget(i));
        if (!light || !lightWidget(i)->isVisible()) continue;
        const LightEntry e = lit ? canvas_.getLightColor(i) : LightEntry{};
        light->setLight(true, (std::uint32_t{e.red} << 16) | (std::uint32_t{e.green} << 8) | e.blue,
                        e.brightness);
    }
    return true;
}

int CZentrovaKeyboardDevice::frameIntervalMs(int specifiedMs) const {
    if (!previewVisible_) return kFramesRest;
    return std::max(specifiedMs, static_cast<int>(kPreviewFrameMs));
}

bool CZentrovaKeyboardDevice::isReachable() {
    return open() && ReceiverLinkQuery(channel_);
}

void CZentrovaKeyboardDevice::pollStatus() {
    if (statusPollPaused_ || !ReceiverLinkQuery(channel_)) return;
    std::array<std::uint8_t, kPowerReportBytes> report{};
    if (ReadStatus(channel_, report, report.size(), 0) != kStatusOk) return;
    report[3] = channel_.receiverMode() ? 1 : 0;
    powerReport_ = report;
    if (powerSink_) powerSink_->showPowerReport(report.data(), report.size());
    if (window_) window_->postMessage(kPowerMessage, report[4]);
}

// ------------------------------------------------------------------ sequences

CZentrovaKeyboardDevice::TransferResult
CZentrovaKeyboardDevice::applyProfileToDevice(const std::string& uuid) {
    TransferResult result;
    auto keepFirst = [&](int status) {
        if (status != kStatusOk && result.failure.step.empty()) result.failure = lastFailure_;
    };
    if (!uuid.empty()) currentProfileName_ = uuid;
    loadProfile();
    validateMacroKeys();
    refreshView();
    const int settings = writeSettingsRecord(0, 0);
    keepFirst(settings);
    if (unanswered(settings)) return result;
    const int macros = writeMacros(collectUsedMacros());
    if (macros == -1) {
        result.message = kMessageMacrosNoMemory;
    } else if (macros > 0) {
        result.message = kMessageMacrosOverflow;
        result.messageNumber = macros;
    } else if (macros == kMacrosDeviceFailed) {
        keepFirst(lastFailure_.status == kStatusOk ? kStatusNoAnswer : lastFailure_.status);
        if (unanswered(result.failure.status)) return result;
    }
    const int colours = resendCustomColours();
    keepFirst(colours);
    if (unanswered(colours)) return result;
    // A key table written over macros that did not land would name the macros of the old image.
    if (macros == 0) keepFirst(writeCurrentKeyTable(0));
    return result;
}

CZentrovaKeyboardDevice::TransferResult CZentrovaKeyboardDevice::saveKeyAssignments() {
    TransferResult result;
    const int macros = writeMacros(collectUsedMacros());
    if (macros == -1) {
        result.message = kMessageMacrosNoMemory;
    } else if (macros > 0) {
        result.message = kMessageMacrosOverflow;
        result.messageNumber = macros;
    } else if (macros == kMacrosDeviceFailed) {
        result.failure = lastFailure_;
        if (result.failure.step.empty())
            result.failure = Failure{"WriteMacroData", kStatusNoAnswer};
    }
    // Macros that do not fit, or no room at all: the user is told and nothing changes, so the
    // keys can be fixed and saved again.
    if (!result.message.empty()) return result;
    // A key table written over macros that did not land would name the macros of the old image.
    if (macros == 0 && writeCurrentKeyTable(0) != kStatusOk) result.failure = lastFailure_;
    saveProfile();
    return result;
}

// ------------------------------------------------------------------ system settings

int CZentrovaKeyboardDevice::sendRecordAfterChange() {
    profile_.setSystemStages(system_);
    saveProfile();
    showSystemSettings();
    return writeSettingsRecord(0, 0);
}

int CZentrovaKeyboardDevice::setPollingRate(int rate) {
    system_.pollingRate = static_cast<std::uint16_t>(std::clamp(rate, 0, 3));
    return sendRecordAfterChange();
}

int CZentrovaKeyboardDevice::setWinLock(bool on) {
    system_.winFlag = on ? 1 : 0;
    return sendRecordAfterChange();
}

int CZentrovaKeyboardDevice::setWFlag(bool on) {
    system_.wFlag = on ? 1 : 0;
    return sendRecordAfterChange();
}

int CZentrovaKeyboardDevice::setSixKey(bool on) {
    system_.key6Flag = on ? 1 : 0;
    return sendRecordAfterChange();
}

bool CZentrovaKeyboardDevice::setSystemValues(const KeyboardSystemValues& values) {
    system_ = values;
    system_.pollingRate = static_cast<std::uint16_t>(std::min<int>(system_.pollingRate, 3));
    system_.repeatDelay = static_cast<std::uint16_t>(std::min<int>(system_.repeatDelay, 3));
    profile_.setSystemStages(system_);
    const bool saved = saveProfile();
    showSystemSettings();
    return saved;
}

void CZentrovaKeyboardDevice::setRepeatRate(int rate) {
    system_.repeat = static_cast<std::uint16_t>(std::clamp(rate, 0, 0xFFFF));
    profile_.setSystemStages(system_);
    saveProfile();
    showSystemSettings();
}

void CZentrovaKeyboardDevice::setRepeatDelay(int delay) {
    system_.repeatDelay = static_cast<std::uint16_t>(std::clamp(delay, 0, 3));
    profile_.setSystemStages(system_);
    saveProfile();
    showSystemSettings();
}

void CZentrovaKeyboardDevice::showSystemSettings() {
    if (!page_) return;
    char name[64];
    const int rate = system_.pollingRate <= 3 ? system_.pollingRate : 0;
    std::snprintf(name, sizeof name, "%s%d", "polling_rate_option_", rate);
    if (ui::Control* c = findOnPage(name)) c->setSelected(true);
    if (ui::Control* c = findOnPage("winlockflag_option")) c->setSelected(system_.winFlag != 0);
    if (ui::Control* c = findOnPage("wflag_option")) c->setSelected(system_.wFlag != 0);
    if (ui::Control* c = findOnPage("6flag_option")) c->setSelected(system_.key6Flag != 0);
    if (ui::Control* c = findOnPage("repeat_rate_slider")) c->setValue(system_.repeat);
    const int delay = system_.repeatDelay <= 3 ? system_.repeatDelay : 0;
    std::snprintf(name, sizeof name, "%s%d", "repeat_delay_check_", delay);
    if (ui::Control* c = findOnPage(name)) c->setSelected(true);
    if (ui::Control* c = findOnPage("repeat_delay_time_label1"))
        c->setText(translateKey("Repeat_Delay_Time") + std::to_string(delay * 250 + 250) + "ms");
    if (ui::Control* c = findOnPage("repeat_input_richedit")) {
        c->setText({});
        c->setToolTipKey("Repeat_input_text");
    }
}

void CZentrovaKeyboardDevice::onPageNotify(ui::Notification& n) {
    // Control names compare ignoring case, as everywhere in the window.
    const std::string name = n.sender->name();
    std::string prefix;
    int number = 0;
    const bool indexed = splitIndexedName(name, prefix, number);
    auto is = [&](const char* a) { return ui::sameName(name, a); };
    if (n.is("selectchanged")) {
        if (indexed && ui::sameName(prefix, "polling_rate_option_") && n.wParam && number >= 0 &&
            number <= 3)
            setPollingRate(number);
        else if (is("winlockflag_option"))
            setWinLock(n.sender->isSelected());
        else if (is("wflag_option"))
            setWFlag(n.sender->isSelected());
        else if (is("6flag_option"))
            setSixKey(n.sender->isSelected());
        else if (indexed && ui::sameName(prefix, "repeat_delay_check_") && n.wParam &&
                 number >= 0 && number <= 3)
            setRepeatDelay(number);
    } else if (n.is("valuechanged") && is("repeat_rate_slider")) {
        setRepeatRate(n.sender->value());
    }
}

// ------------------------------------------------------------------ host lighting, game events

void CZentrovaKeyboardDevice::applyHostLighting(bool on) {
    setHostLighting(on);
    // One transaction; a keyboard behind the receiver is not told.
    if (on && open() && !channel_.receiverMode())
        (void)note("HostLightingOn", HostLightingOn(channel_));
}

void CZentrovaKeyboardDevice::showLightingOnly(const LightInfoValues& values) {
    lightState_ = values;
    if (!KeyboardLighting::hasRoutine(values.selectItem)) loadLightingLists();
    effects_->selectEffect(values);
    if (lighting_) lighting_->effectSelected(values.selectItem);
    (void)writeSettingsRecordOf(values, 0, 0);
}

// With a lighting editor on the page, the editor shows game effects (and keeps them in the
// profile and its page); without one the keyboard shows them itself, the profile unchanged.
bool CZentrovaKeyboardDevice::showGameEffect(int variant, int effect) {
    if (lightingEditor()) return CZentrovaUSBDevice::showGameEffect(variant, effect);
    if (variant < 0 || variant > 2 || effect < 0 || effect > kLastGameEffect) return false;
    if (!gameShowing_) {
        // The effect to return to is taken while the user's own effect shows, never from a
        // game effect. Variants 1 and 2 keep the one taken before, unless none was.
        const int current = lightState_.selectItem;
        if (variant == 0 || gameReturn_ < 0)
            gameReturn_ = current == 0 || current > 20 ? 1 : current;
        gameShowing_ = true;
    }
    channel_.setLightLinked(false);
    LightInfoValues v = lightState_;
    v.selectItem = static_cast<std::uint8_t>(effect);
    showLightingOnly(v);
    return true;
}

void CZentrovaKeyboardDevice::restoreGameEffect() {
    if (lightingEditor()) {
        CZentrovaUSBDevice::restoreGameEffect();
        return;
    }
    if (!gameShowing_) return;
    gameShowing_ = false;
    channel_.setLightLinked(false);
    LightInfoValues v = profile_.getLightInfo();
    v.selectItem = static_cast<std::uint8_t>(gameReturn_);
    showLightingOnly(v);
}

bool CZentrovaKeyboardDevice::gameEffectShowing() const {
    return lightingEditor() ? CZentrovaUSBDevice::gameEffectShowing() : gameShowing_;
}

// ------------------------------------------------------------------ connection and events

void CZentrovaKeyboardDevice::onConnected() {
    const int read = readDeviceConfig();
    loadProfile();
    if (!unanswered(read)) readActiveSettings();
    refreshView();
    startLightingWorker();
}

void CZentrovaKeyboardDevice::onSyncTimer() {
    if (reloadFlag().exchange(false)) {
        if (profileListReloader_) {
            const std::string uuid = profileListReloader_();
            if (!uuid.empty()) currentProfileName_ = uuid;
        }
        loadProfile();
    }
    readActiveSettings();
    refreshView();
    // Swapped out first: an observer may act on the keyboard again.
    std::vector<std::pair<DeviceEvent, bool>> told;
    told.swap(syncEventsToTell_);
    if (eventObserver_)
        for (const auto& [event, cable] : told)
            eventObserver_(event, cable);
}

int CZentrovaKeyboardDevice::keyOfPosition(int pos) const {
    if (pos < 0 || pos >= kNoPosition) return -1;
    for (int key = 0; key < kKeyTableKeys; ++key)
        if (keyPosition(key) == pos) return key;
    return -1;
}

void CZentrovaKeyboardDevice::onListenerEvent(const DeviceEvent& event, bool cable) {
    // Runs on the listener thread: only what is safe there (an atomic flag, handing the key
    // reaction to the lighting worker).
    if (event.kind == DeviceEvent::Reload) reloadFlag() = true;
    if (event.kind == DeviceEvent::Key && cable) {
        const int key = keyOfPosition(event.position);
        if (key >= 0) {
            worker_->postKeyReaction(key, event.state);
            if (lighting_) lighting_->keyEvent(key, event.state);
        }
    }
}

void CZentrovaKeyboardDevice::onDeviceEvent(const DeviceEvent& event, bool cable) {
    bool acted = true;
    switch (event.kind) {
    case DeviceEvent::Sync:
    case DeviceEvent::Reload:
        trace::line("接收到自动添加设备的同步信息要求");
        if (auto* tk = ui::Toolkit::instance()) tk->setTimer(this, kSyncTimerId, kSyncTimerMs);
        syncEventsToTell_.emplace_back(event, cable);
        return; // told once the re-read has been done
    case DeviceEvent::Key:
        acted = cable;
        break;
    case DeviceEvent::Profile:
        acted = open();
        if (acted) {
            activeProfile_ = event.profile;
            if (event.hasSecond) secondValue_ = event.second;
            refreshView();
        }
        break;
    case DeviceEvent::Other:
        acted = false;
        break;
    }
    if (acted && eventObserver_) eventObserver_(event, cable);
}

void CZentrovaKeyboardDevice::notify(ui::Notification& n) {
    if (n.is("timer") && n.sender == nullptr && n.wParam == kSyncTimerId) {
        if (auto* tk = ui::Toolkit::instance()) tk->killTimer(this, kSyncTimerId);
        onSyncTimer();
        return;
    }
    CZentrovaUSBDevice::notify(n);
}

} // namespace quasar
