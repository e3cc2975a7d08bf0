/*
 * Builds a tool window from skin.xml that offers background colours and images for the owner
 * window. The constructor registers the frame as its window's notifier. notify turns each choice
 * click into a SkinChange for the receiver, and for image and reset choices stores the choice in
 * main.ini through writeSkinIni first. A deactivation while open hides the frame and records the
 * time that closedByFocusJustNow checks.
 */
#include "shell/skin_frame.h"

#include "platform/trace.h"
#include "profiles/data_folders.h"
#include "shell/ini_file.h"
#include "shell/toolkit/attributes.h"

namespace quasar {

namespace {

bool nameIs(const std::string& a, const char* b) {
    return ui::sameName(a, b);
}

// The file part of an image attribute ("file='a.png' source=..." or a bare path).
std::string imageFile(const std::string& attribute) {
    auto parsed = ui::parseImageAttribute(attribute);
    return parsed ? parsed->file : std::string();
}

} // namespace

bool writeSkinIni(int flag, const std::string& image, const std::string& folder) {
    // A non-empty folder must end with a separator, since main.ini is appended directly.
    std::string path = (folder.empty() ? dataRootFolder() : folder) + "main.ini";
    IniFile ini;
    (void)ini.load(path); // a missing or damaged file is written anew with the skin values
    ini.setValue("SKINIMAGE", "FLAGS", std::to_string(flag));
    ini.setValue("SKINIMAGE", "IMAGE", image);
    return ini.save(path);
}

CSkinFrame::CSkinFrame(ui::Toolkit& toolkit, ui::Window* owner, Receiver receiver)
    : toolkit_(toolkit), receiver_(std::move(receiver)) {
    ui::WindowOptions o;
    o.owner = owner;
    o.toolWindow = true;
    o.title = kClassName;
    // A layout that cannot be built leaves window_ null; the other members then do nothing and
    // isValid reports false.
    window_ = toolkit.createWindow(kLayout, o);
    if (window_)
        window_->addNotifier(this);
    else
        trace::printf("skin chooser: layout %s cannot be built\n", kLayout);
}

CSkinFrame::~CSkinFrame() {
    if (window_) window_->removeNotifier(this);
}

void CSkinFrame::showBelow(ui::Control* anchor) {
    if (!window_) return;
    if (anchor && anchor->window()) {
        // Adds the anchor's offset to each parent's to place it inside the window, then adds the
        // window origin. Example: anchor at 10,5 in a parent at 100,40, window at 200,300, anchor
        // 30 by 20, frame 120 wide: right 340, bottom 365, frame moved to 220,365.
        int x = anchor->x(), y = anchor->y();
        for (ui::Control* p = anchor->parent(); p; p = p->parent()) {
            x += p->x();
            y += p->y();
        }
        ui::Window* w = anchor->window();
        int right = w->x() + x + anchor->width();
        int bottom = w->y() + y + anchor->height();
        window_->move(right - window_->width(), bottom);
    }
    // Shown active, so that it can close again when the focus goes elsewhere.
    window_->bringToFront();
}

bool CSkinFrame::closedByFocusJustNow() const {
    return std::chrono::steady_clock::now() - focusClosedAt_ < std::chrono::milliseconds(300);
}

void CSkinFrame::close() {
    // Only hides the window; it stays built and can be shown again.
    if (window_) window_->hide();
}

void CSkinFrame::notify(ui::Notification& n) {
    // The time is recorded before hiding, for closedByFocusJustNow.
    if (window_ && n.is("windowdeactivate") && isOpen()) {
        focusClosedAt_ = std::chrono::steady_clock::now();
        close();
        return;
    }
    if (!window_ || !n.is("click") || !n.sender) return;
    std::string name = n.senderName();
    SkinChange change;
    // The two tab buttons only switch pages of skin_tab and send nothing.
    if (nameIs(name, "skin_color")) {
        if (ui::Control* tab = window_->findControl("skin_tab")) tab->selectPage(1);
        return;
    }
    if (nameIs(name, "skin_image")) {
        if (ui::Control* tab = window_->findControl("skin_tab")) tab->selectPage(0);
        return;
    }
    if (nameIs(name, "skin_color_btn")) {
        change.flag = 1;
        // The colour choice is not written to main.ini; only the receiver learns it.
        change.colour = n.sender->bkColor();
    } else if (nameIs(name, "skin_image_btn")) {
        change.flag = 0;
        // main.ini gets FLAGS 1 with the button's image file; a failed write is only traced, and
        // the receiver is still told.
        change.image = imageFile(n.sender->image(ui::ImageSlot::Background));
        if (!writeSkinIni(1, change.image, iniFolder_)) trace::line("skin choice not stored");
    } else if (nameIs(name, "skin_reset")) {
        change.flag = 0;
        change.image = "common/background.png";
        // Resetting stores FLAGS 0 with the default image.
        if (!writeSkinIni(0, change.image, iniFolder_)) trace::line("skin choice not stored");
    } else if (nameIs(name, "skin_Custom")) {
        std::string file = toolkit_.chooseOpenFile(window_.get(), "(*.png)|*.png|(*.*)|*.*||");
        if (file.empty()) return; // cancelled: the background stays
        change.flag = 0;
        // A picked file reaches only the receiver, not main.ini.
        change.image = file;
    } else if (nameIs(name, "closebtn")) {
        close();
        return;
    } else {
        return;
    }
    // Only the four choice buttons get this far.
    if (receiver_) receiver_(change);
}

} // namespace quasar
