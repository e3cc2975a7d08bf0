/*
 * Builds the program's tool windows: the message box, the about window and the colour picker. Each
 * comes from its layout through the toolkit, as a tool window with the given owner. Each registers
 * itself as the notifier of its window and unregisters in its destructor, and their methods return
 * early when the layout could not be built. acceptedDpi and handleTitleBarClick are shared by all
 * three. In the colour picker, the working colour current_ moves between the palette, the R/G/B
 * fields, the preview button and the selected saved slot. The presets are loaded on "windowinit"
 * and written back whenever a slot's selection or colour changes.
 */
#include "shell/secondary_windows.h"

#include "devicelink/device_tables.h"
#include "platform/trace.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/attributes.h"

namespace quasar {

namespace {

// The same name comparison the router uses for names that are not in its exact-case list.
bool nameIs(const std::string& a, const char* b) {
    return ui::sameName(a, b);
}

// Callers set the size themselves when they need one (the message box keeps the layout's).
ui::WindowOptions toolOptions(ui::Window* owner, const char* title) {
    ui::WindowOptions o;
    o.owner = owner;
    o.title = title;
    o.toolWindow = true;
    return o;
}

} // namespace

// Only the seven listed values pass unchanged. Anything else, for example 110, writes traceText
// (when given) to the trace and becomes 96.
int acceptedDpi(int dpi, const char* traceText) {
    switch (dpi) {
    case 48:
    case 72:
    case 96:
    case 120:
    case 144:
    case 168:
    case 192:
        return dpi;
    default:
        if (traceText) trace::line(traceText);
        return 96;
    }
}

// True for any of the five title-bar buttons, including "menubtn", which is consumed without an
// action. False lets the caller treat the notification some other way.
bool handleTitleBarClick(ui::Window& window, const ui::Notification& n) {
    if (!n.is("click")) return false;
    std::string name = n.senderName();
    if (nameIs(name, "closebtn"))
        window.close(0);
    else if (nameIs(name, "minbtn"))
        window.minimize();
    else if (nameIs(name, "maxbtn"))
        window.maximize();
    else if (nameIs(name, "restorebtn"))
        window.restore();
    else if (nameIs(name, "menubtn")) {
    } else
        return false;
    return true;
}

// ---------------------------------------------------------------------------------- CMsgWnd

CMsgWnd::CMsgWnd(ui::Toolkit& toolkit, ui::Window* owner)
    : window_(toolkit.createWindow(kLayout, toolOptions(owner, "msgwnd"))) {
    // A failed layout leaves window_ null, and the later methods check for that.
    if (window_)
        window_->addNotifier(this);
    else
        trace::printf("message window: layout %s cannot be built\n", kLayout);
}

CMsgWnd::~CMsgWnd() {
    if (window_) window_->removeNotifier(this);
}

// An empty key leaves that text as the layout has it. "showhtml" is set before the key, so the
// message text is read as formatted or plain from the start.
void CMsgWnd::setTexts(const std::string& titleKey, const std::string& textKey,
                       bool textIsFormatted) {
    if (!window_) return;
    if (!titleKey.empty())
        if (ui::Control* c = window_->findControl("MessageTitle")) c->setTextKey(titleKey);
    if (!textKey.empty())
        if (ui::Control* c = window_->findControl("MessageText")) {
            c->setAttribute("showhtml", textIsFormatted ? "true" : "false");
            c->setTextKey(textKey);
        }
}

// Mode 0 shows only OK and mode 1 shows OK and Cancel. Any other value leaves both buttons as the
// layout has them.
void CMsgWnd::setButtonsMode(int mode) {
    if (!window_) return;
    ui::Control* cancel = window_->findControl("cancel_btn");
    ui::Control* confirm = window_->findControl("confirm_btn");
    if (mode == 0) {
        if (cancel) cancel->setVisible(false);
        if (confirm) confirm->setVisible(true);
    } else if (mode == 1) {
        if (cancel) cancel->setVisible(true);
        if (confirm) confirm->setVisible(true);
    }
}

// Only stored. An unusual DPI falls back to 96 rather than failing.
void CMsgWnd::setDpi(int dpi) {
    dpi_ = acceptedDpi(dpi, "MSG_WND DPI SET ERROR");
}

int CMsgWnd::run() {
    if (!window_) return 0;
    window_->centre();
    // Only a close with 1 (the confirm button) counts as confirmed. Cancel, the close button
    // (close(0)) and any other result give 0.
    return window_->runModal() == 1 ? 1 : 0;
}

void CMsgWnd::notify(ui::Notification& n) {
    if (!window_ || !n.is("click")) return;
    std::string name = n.senderName();
    if (nameIs(name, "confirm_btn"))
        window_->close(1);
    else if (nameIs(name, "cancel_btn"))
        window_->close(0);
    else
        handleTitleBarClick(*window_, n);
}

// Returns 0 without showing anything when there is no toolkit or the layout fails, the same value
// as a cancel.
int showMessage(ui::Window* owner, const std::string& titleKey, const std::string& textKey, int dpi,
                bool textIsFormatted, int buttonsMode) {
    ui::Toolkit* tk = ui::Toolkit::instance();
    if (!tk) return 0;
    CMsgWnd msg(*tk, owner);
    if (!msg.isValid()) return 0;
    msg.setTexts(titleKey, textKey, textIsFormatted);
    msg.setDpi(dpi);
    msg.setButtonsMode(buttonsMode);
    return msg.run();
}

// -------------------------------------------------------------------------------- CAboutWnd

CAboutWnd::CAboutWnd(ui::Toolkit& toolkit, ui::Window* owner) {
    ui::WindowOptions o = toolOptions(owner, "  ");
    o.width = 800;
    o.height = 572;
    window_ = toolkit.createWindow(kLayout, o);
    if (window_)
        window_->addNotifier(this);
    else
        trace::printf("about window: layout %s cannot be built\n", kLayout);
}

CAboutWnd::~CAboutWnd() {
    if (window_) window_->removeNotifier(this);
}

// The hidden "text_test" control turns the language key into text in the current language. The
// label then gets that text followed by the version of the last ProductInfoTable entry, so the
// table must not be empty. Without the probe, the label shows the version alone.
void CAboutWnd::showVersion() {
    if (!window_) return;
    ui::Control* probe = window_->findControl("text_test");
    ui::Control* label = window_->findControl("software_ver_label");
    std::string text;
    if (probe) {
        probe->setTextKey("software_rev_text");
        text = probe->text();
    }
    if (label) label->setText(text + ProductInfoTable.back().version);
}

// Rebuilds the version line in the new language before repainting.
void CAboutWnd::languageChanged() {
    showVersion();
    if (window_) window_->root()->invalidate();
}

// Always returns 0, however the window was closed.
int CAboutWnd::run() {
    if (!window_) return 0;
    showVersion();
    window_->centre();
    window_->runModal();
    return 0;
}

void CAboutWnd::notify(ui::Notification& n) {
    if (!window_) return;
    if (n.is("click") && nameIs(n.senderName(), "homepage_btn")) return; // no home page yet
    handleTitleBarClick(*window_, n);
}

// -------------------------------------------------------------------------- CColorSelectWnd

CColorSelectWnd::CColorSelectWnd(ui::Toolkit& toolkit, ui::Window* owner,
                                 std::string presetUserPath, std::string presetInstalledPath)
    : store_(presetUserPath.empty()
                 ? ColourPresetStore()
                 : ColourPresetStore(std::move(presetUserPath), std::move(presetInstalledPath))) {
    // store_ was built above as a default ColourPresetStore whenever presetUserPath is empty; the
    // installed path is then ignored too.
    ui::WindowOptions o = toolOptions(owner, "PalletDialog");
    o.width = 800;
    o.height = 572;
    window_ = toolkit.createWindow(kLayout, o);
    if (window_)
        window_->addNotifier(this);
    else
        trace::printf("colour picker: layout %s cannot be built\n", kLayout);
}

CColorSelectWnd::~CColorSelectWnd() {
    if (window_) window_->removeNotifier(this);
}

ui::Control* CColorSelectWnd::find(const std::string& name) const {
    return window_ ? window_->findControl(name) : nullptr;
}

void CColorSelectWnd::setDpi(int dpi) {
    dpi_ = acceptedDpi(dpi, "SET_WND DPI SET ERROR");
}

// Alpha is not shown. Example: 0xFF123456 fills the fields with "18", "52" and "86".
void CColorSelectWnd::showFields(ui::Argb c) {
    const char* names[3] = {"color_edit_r", "color_edit_g", "color_edit_b"};
    int shifts[3] = {16, 8, 0};
    for (int i = 0; i < 3; ++i)
        if (ui::Control* f = find(names[i])) f->setText(std::to_string((c >> shifts[i]) & 0xFF));
}

// Clears the multicolour picture first so the plain colour is what shows.
void CColorSelectWnd::setPickerColour(ui::Argb c) {
    if (ui::Control* preview = find("color_show_btn")) {
        preview->setImage(ui::ImageSlot::Background, "");
        preview->setBkColor(c);
    }
    if (ui::Control* pallet = find("Pallet")) pallet->setSelectedColor(c);
    current_ = c;
    showFields(c);
}

void CColorSelectWnd::setMulticolour(bool on) {
    multicolour_ = on;
    if (ui::Control* seven = find("7color")) seven->setSelected(on);
    if (ui::Control* preview = find("color_show_btn"))
        preview->setImage(ui::ImageSlot::Background, on ? "common/base1.png" : "");
}

// Hiding also unselects "7color". multicolour_ itself is not changed here.
void CColorSelectWnd::setMulticolourShown(bool shown) {
    if (ui::Control* seven = find("7color")) {
        seven->setEnabled(shown);
        if (!shown) seven->setSelected(false);
    }
    if (ui::Control* layout = find("7color_layout")) layout->setVisible(shown);
}

// Rewrites every slot from its control's current background and marks all of them present.
// Swatches get empty user data and saved slots keep theirs. A failed save is only traced.
void CColorSelectWnd::savePresets() {
    for (int i = 0; i < kColourSlots; ++i) {
        if (ui::Control* c = find("color_option_" + std::to_string(i)))
            presets_.swatches[i] = {true, c->bkColor(), {}};
        if (ui::Control* c = find("collect_color_option_" + std::to_string(i)))
            presets_.saved[i] = {true, c->bkColor(), c->userData()};
    }
    if (!store_.save(presets_))
        trace::printf("colour presets not saved to %s\n", store_.userPath().c_str());
}

// Only a saved slot that is both remembered as selected and still selected takes the colour. Its
// user data "1" marks it as filled, and the presets are saved. The preview always follows, and
// multicolour is turned off.
void CColorSelectWnd::previewUpdate() {
    if (presets_.savedSelected >= 0) {
        ui::Control* slot = find("collect_color_option_" + std::to_string(presets_.savedSelected));
        if (slot && slot->isSelected()) {
            slot->setBkColor(current_);
            // append, not "#" + string: GCC 12 at -O3 warns falsely of overlapping copies there
            slot->setAttribute("selectedbkcolor", std::string("#").append(toHex8(current_)));
            slot->setUserData("1");
            slot->setAttribute("bordersize", "0");
            savePresets();
        }
    }
    if (ui::Control* preview = find("color_show_btn")) {
        preview->setImage(ui::ImageSlot::Background, "");
        preview->setBkColor(current_);
    }
    setMulticolour(false);
}

// Runs once, on "windowinit". It loads the presets, paints the slots that are present and
// reselects the remembered swatch and saved slot. Then it applies current_ and multicolour_ as
// they stand at that moment.
void CColorSelectWnd::initialise() {
    if (!window_ || initialised_) return;
    initialised_ = true;
    presets_ = store_.open();
    for (int i = 0; i < kColourSlots; ++i) {
        ui::Control* sw = find("color_option_" + std::to_string(i));
        if (sw && presets_.swatches[i].present) sw->setBkColor(presets_.swatches[i].argb);
        ui::Control* sv = find("collect_color_option_" + std::to_string(i));
        if (sv && presets_.saved[i].present) {
            sv->setBkColor(presets_.saved[i].argb);
            sv->setUserData(presets_.saved[i].userData);
        }
    }
    if (ui::Control* c = find("color_option_" + std::to_string(presets_.swatchSelected)))
        c->setSelected(true);
    if (ui::Control* c = find("collect_color_option_" + std::to_string(presets_.savedSelected)))
        c->setSelected(true);
    setPickerColour(current_);
    setMulticolour(multicolour_);
}

void CColorSelectWnd::readFieldsIntoColour() {
    const char* names[3] = {"color_edit_r", "color_edit_g", "color_edit_b"};
    int bytes[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        ui::Control* f = find(names[i]);
        ColourField v = readColourField(f ? f->text() : std::string());
        bytes[i] = v.value;
        if (f && v.shown) f->setText(*v.shown);
    }
    // Alpha is always 0xFF. Example: fields 255, 128 and 0 give 0xFF000000 + 255*65536 + 128*256 =
    // 0xFFFF8000.
    current_ = 0xFF000000u + static_cast<ui::Argb>(bytes[0]) * 65536u +
               static_cast<ui::Argb>(bytes[1]) * 256u + static_cast<ui::Argb>(bytes[2]);
    if (ui::Control* pallet = find("Pallet")) pallet->setSelectedColor(current_);
    previewUpdate();
}

// 1 comes from OK with a palette, 2 from OK without one, and 0 from "laterbtn" or the close
// button.
int CColorSelectWnd::run() {
    if (!window_) return 0;
    window_->centre();
    return window_->runModal();
}

void CColorSelectWnd::languageChanged() {
    if (window_) window_->root()->invalidate();
}

void CColorSelectWnd::notify(ui::Notification& n) {
    if (!window_) return;
    std::string name = n.senderName();
    std::string prefix;
    int index = -1;
    // An indexed name counts only for numbers from 0 to kColourSlots - 1; anything else falls
    // through to the title-bar handling.
    bool indexed = splitIndexedName(name, prefix, index) && index >= 0 && index < kColourSlots;

    if (n.is("windowinit")) {
        initialise();
    } else if (n.is("selectchanged") && n.sender && nameIs(name, "7color")) {
        // Changes the flag and the picture directly instead of calling setMulticolour, which would
        // set the selection again.
        multicolour_ = n.sender->isSelected();
        if (ui::Control* preview = find("color_show_btn"))
            preview->setImage(ui::ImageSlot::Background, multicolour_ ? "common/base1.png" : "");
    } else if (n.is("selectchanged") && n.sender && n.sender->isSelected() && indexed &&
               nameIs(prefix, "color_option_")) {
        // Picking a swatch saves the choice and adopts its colour. previewUpdate may then copy
        // that colour into the selected saved slot.
        presets_.swatchSelected = index;
        savePresets();
        current_ = n.sender->bkColor();
        if (ui::Control* pallet = find("Pallet")) pallet->setSelectedColor(current_);
        previewUpdate();
        showFields(current_);
    } else if (n.is("selectchanged") && n.sender && n.sender->isSelected() && indexed &&
               nameIs(prefix, "collect_color_option_")) {
        presets_.savedSelected = index;
        // Only a filled saved slot loads its colour. An empty one just becomes the target, so
        // previewUpdate fills it with the next colour chosen.
        if (n.sender->userData() == "1") {
            savePresets();
            ui::Argb c = n.sender->bkColor();
            if (ui::Control* preview = find("color_show_btn")) {
                preview->setImage(ui::ImageSlot::Background, "");
                preview->setBkColor(c);
            }
            setMulticolour(false);
            if (ui::Control* pallet = find("Pallet")) pallet->setSelectedColor(c);
            showFields(c);
        }
    } else if (n.is("colorchanged") && nameIs(name, "Pallet")) {
        // The colour comes from the palette control, or from wParam when the notification has no
        // sender.
        current_ = n.sender ? n.sender->selectedColor() : static_cast<ui::Argb>(n.wParam);
        previewUpdate();
        showFields(current_);
    } else if (n.is("killfocus") && (nameIs(name, "color_edit_r") || nameIs(name, "color_edit_g") ||
                                     nameIs(name, "color_edit_b"))) {
        // Typed values take effect when a field loses focus, not on every keystroke.
        readFieldsIntoColour();
    } else if (n.is("click") && nameIs(name, "okbtn")) {
        if (find("Pallet")) {
            ui::Control* preview = find("color_show_btn");
            // The result is the preview's background, which holds the colour last shown.
            result_ = preview ? preview->bkColor() : 0;
            window_->close(1);
        } else {
            window_->close(2);
        }
    } else if (n.is("click") && nameIs(name, "laterbtn")) {
        window_->close(0);
    } else {
        handleTitleBarClick(*window_, n);
    }
}

} // namespace quasar
