#pragma once
// The profile bar of a device page: the profile list ("device_profile_combo") with its name edit
// box, the profile menu ("profile_menu_layout") with its buttons, and the function tabs. The
// files are the profile library's business; the bar shows the library and turns its operations
// into what the controls show.
//
// Set up in this order: setDeviceKind, setFolders, loadProfileList; then selectedUuid() is valid.
// Everything runs on the window thread.

#include <array>
#include <string>

#include "profiles/profile_library.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

class CDeviceProfileUI {
public:
    // The function tabs in selectFunctionTab's order.
    static constexpr std::array<const char*, 8> kFunctionTabs{
        "deng_Op_tab",   "key_Op_tab",        "macro_Op_tab", "system_Op_tab",
        "cursor_Op_tab", "6533_voice_Op_tab", "magic_Op_tab", "Virtual7.1_Op_tab"};

    // root: the container the bar's controls are found in (the device page, or the bar itself).
    CDeviceProfileUI(ui::Window& window, ui::Control* root);

    void setDeviceKind(int kind);
    int deviceKind() const { return library_.deviceKind(); }
    // userDataFolder ends in "/".
    void setFolders(const std::string& userDataFolder, const std::string& factoryDefaultPath);

    // Reads the list (a first start creates "Profile1"), fills the list control, selects the
    // entry in "profileselect" and shows the function tabs of the device kind.
    void loadProfileList();
    // Selects entry index in the list and the library, its name in the edit box. Selections by
    // code raise no notification in this toolkit, so notify only documents the caller's intent.
    void selectProfile(int index, bool notify = false);
    // The list's current selection; -1 when none or when there is no list control.
    int selectedIndex() const;
    const std::string& selectedUuid() const { return library_.selectedUuid(); }
    std::string selectedName() const;
    int count() const { return static_cast<int>(library_.entries().size()); }

    // Each operation does nothing without the list control. They return true when the files
    // changed.
    bool addProfile();
    // After the delete the entry the library recorded in "profileselect" is selected; the caller
    // switches the device to selectedUuid().
    bool deleteProfile();
    bool copyProfile();
    // The file must parse and carry "profilename" and "profileUUID"; otherwise nothing happens.
    bool importProfile(const std::string& path);
    bool exportProfile(const std::string& path);
    bool resetProfile();
    // 1 done, 0 the name belongs to another profile, 2 blank; 3 nothing selected.
    int renameProfile(const std::string& name);

    std::string nameEditText() const;
    void setNameEditText(const std::string& text);
    bool isProfileMenuShown() const;
    void showProfileMenu(bool visible);
    // Marks tab n (0-7) as the selected one; any other n clears the first seven. Nothing when
    // one of the eight tabs is missing.
    void selectFunctionTab(int n);

    ProfileLibrary& library() { return library_; }
    ui::Control* root() const { return root_; }
    ui::Control* listControl() const;

private:
    ui::Control* find(const char* name) const;
    // The list control shows the library's entries and selection again.
    void fillList();
    void showTabsOfKind();

    ui::Window& window_;
    ui::Control* root_;
    ProfileLibrary library_;
};

} // namespace quasar
