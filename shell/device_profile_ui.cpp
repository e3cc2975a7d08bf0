/*
 * Shows a ProfileLibrary on a device page: each file operation goes through the library first, and
 * on success fillList rebuilds the list control and the name edit box from the library's entries
 * and selection. Controls are looked up by name on every call, so an operation whose control is
 * absent does nothing and returns false. selectProfile keeps the list and the library agreeing:
 * when the library does not take the index, the list is read from disk again and shown anew.
 * showTabsOfKind only hides or shows tabs; it never restores them.
 */
#include "shell/device_profile_ui.h"

#include "profiles/jsonfileio.h"

namespace quasar {

CDeviceProfileUI::CDeviceProfileUI(ui::Window& window, ui::Control* root)
    : window_(window), root_(root) {}

ui::Control* CDeviceProfileUI::find(const char* name) const {
    // Without a root the whole window is searched, so a name used by two pages would find
    // whichever the window returns first.
    return root_ ? window_.findSubControl(root_, name) : window_.findControl(name);
}

ui::Control* CDeviceProfileUI::listControl() const {
    return find("device_profile_combo");
}

void CDeviceProfileUI::setDeviceKind(int kind) {
    library_.setDeviceKind(kind);
}

void CDeviceProfileUI::setFolders(const std::string& userDataFolder,
                                  const std::string& factoryDefaultPath) {
    library_.setFolders(userDataFolder, factoryDefaultPath);
}

// Rebuilt from nothing on every change, so the list never keeps a stale entry.
void CDeviceProfileUI::fillList() {
    ui::Control* list = listControl();
    if (!list) return;
    list->clearItems();
    for (const ProfileLibrary::Entry& e : library_.entries())
        list->addItem(e.name);
    const int s = library_.selectedIndex();
    // A library selection outside the list selects nothing: index 5 with three items gives -1.
    list->selectItem(s >= 0 && s < list->itemCount() ? s : -1);
    // Nothing selected empties the name edit box.
    setNameEditText(s >= 0 ? selectedName() : std::string());
}

std::string CDeviceProfileUI::selectedName() const {
    const int s = library_.selectedIndex();
    const auto& entries = library_.entries();
    // An index past the end, or -1, gives an empty name.
    return s >= 0 && s < static_cast<int>(entries.size())
               ? entries[static_cast<std::size_t>(s)].name
               : std::string();
}

void CDeviceProfileUI::loadProfileList() {
    // The library is read first, so fillList and the tab choice see the new entries and kind.
    library_.loadProfileList();
    fillList();
    showTabsOfKind();
}

void CDeviceProfileUI::showTabsOfKind() {
    auto show = [&](const char* name, bool visible) {
        if (ui::Control* c = find(name)) c->setVisible(visible);
    };
    // Kind 1 hides only the cursor tab; kinds 3 and 5 hide four tabs; kind 4 keeps the system tab;
    // kind 7 also shows the three headset tabs. Other kinds leave every tab as it is.
    switch (library_.deviceKind()) {
    case 1:
        show("cursor_Op_tab", false);
        break;
    case 3:
    case 5:
        for (const char* t : {"cursor_Op_tab", "macro_Op_tab", "system_Op_tab", "key_Op_tab"})
            show(t, false);
        break;
    case 4:
        for (const char* t : {"cursor_Op_tab", "macro_Op_tab", "key_Op_tab"})
            show(t, false);
        break;
    case 7:
        for (const char* t : {"cursor_Op_tab", "macro_Op_tab", "system_Op_tab", "key_Op_tab"})
            show(t, false);
        for (const char* t : {"6533_voice_Op_tab", "magic_Op_tab", "Virtual7.1_Op_tab"})
            show(t, true);
        break;
    default:
        break;
    }
}

void CDeviceProfileUI::selectProfile(int index, bool /*notify*/) {
    ui::Control* list = listControl();
    if (!list) return;
    // The list moves first; if the library refuses the index, the refill below puts the list back
    // on the library's choice.
    list->selectItem(index);
    // A list file that cannot be written keeps the selection in memory; only an index that is
    // not an entry on disk (another process changed the list) is refused.
    (void)library_.selectProfile(index);
    if (library_.selectedIndex() != index) {
        library_.loadProfileList();
        fillList();
        return;
    }
    setNameEditText(selectedName());
}

int CDeviceProfileUI::selectedIndex() const {
    ui::Control* list = listControl();
    // Reads the control rather than the library, so it can differ from library_.selectedIndex()
    // until fillList runs.
    return list ? list->currentIndex() : -1;
}

bool CDeviceProfileUI::addProfile() {
    if (!listControl()) return false;
    if (!library_.addProfile()) return false;
    fillList();
    return true;
}

bool CDeviceProfileUI::deleteProfile() {
    // Delete needs a selection in the list control, whereas import and export need one in the
    // library.
    if (!listControl() || selectedIndex() < 0) return false;
    if (!library_.deleteProfile()) return false;
    fillList();
    return true;
}

bool CDeviceProfileUI::copyProfile() {
    if (!listControl()) return false;
    if (!library_.copyProfile()) return false;
    fillList();
    return true;
}

bool CDeviceProfileUI::importProfile(const std::string& path) {
    if (!listControl() || library_.selectedIndex() < 0) return false;
    // The file's content is checked before the library touches its files, so a bad file changes
    // nothing.
    if (!ProfileLibrary::isImportable(JsonFileIo().readJsonFile(path))) return false;
    if (!library_.importProfile(path)) return false;
    fillList();
    return true;
}

bool CDeviceProfileUI::exportProfile(const std::string& path) {
    if (!listControl() || path.empty() || library_.selectedIndex() < 0) return false;
    return library_.exportProfile(path);
}

bool CDeviceProfileUI::resetProfile() {
    if (!listControl()) return false;
    return library_.resetProfile();
}

int CDeviceProfileUI::renameProfile(const std::string& name) {
    if (!listControl()) return ProfileLibrary::RenameNotDone;
    const ProfileLibrary::RenameResult r = library_.renameProfile(name);
    // Only a completed rename rebuilds the list; the other results leave the list as it was.
    if (r == ProfileLibrary::RenameDone) fillList();
    return r;
}

std::string CDeviceProfileUI::nameEditText() const {
    ui::Control* edit = find("device_profile_name_edit");
    return edit ? edit->text() : std::string();
}

void CDeviceProfileUI::setNameEditText(const std::string& text) {
    if (ui::Control* edit = find("device_profile_name_edit")) edit->setText(text);
}

bool CDeviceProfileUI::isProfileMenuShown() const {
    ui::Control* menu = find("profile_menu_layout");
    return menu && menu->isVisible();
}

void CDeviceProfileUI::showProfileMenu(bool visible) {
    if (ui::Control* menu = find("profile_menu_layout")) menu->setVisible(visible);
    // The button that opens it shows the menu's state.
    if (ui::Control* b = find("profile_fun_spread_btn")) b->setSelected(visible);
}

void CDeviceProfileUI::selectFunctionTab(int n) {
    std::array<ui::Control*, kFunctionTabs.size()> tabs{};
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        tabs[i] = find(kFunctionTabs[i]);
        if (!tabs[i]) return;
    }
    // Example: n = 3 marks "system_Op_tab" and clears the other seven.
    if (n >= 0 && n < static_cast<int>(tabs.size())) {
        tabs[static_cast<std::size_t>(n)]->setSelected(true);
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (static_cast<int>(i) != n) tabs[i]->setSelected(false);
        return;
    }
    for (std::size_t i = 0; i < 7; ++i)
        tabs[i]->setSelected(false);
}

} // namespace quasar
