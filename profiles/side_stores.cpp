/*
 * Reads and writes the JSON stores kept beside the profiles: the macro index and macro files,
 * light effect names, colour presets, the language list and the date of the last update check.
 * MacroStore keeps the parsed index in index_ and its entries in macros_. newMacro, importMacro,
 * deleteMacro and renameMacro take a StoreLock on the folder and call refresh() to re-read the
 * index; they then edit macros_ and write the whole index back, undoing the in-memory edit when
 * that write fails. ColourPresetStore keeps the document read by open() in doc_, so save() changes
 * only the members it sets. The other readers are free functions that open a fresh JsonFileIo on
 * each call.
 */
#include "profiles/side_stores.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "platform/program_paths.h"
#include "profiles/data_folders.h"
#include "profiles/file_copy.h"
#include "profiles/json_access.h"
#include "profiles/name_rules.h"
#include "profiles/path_guard.h"
#include "profiles/store_lock.h"

namespace quasar {

using json::arraySize;
using json::element;
using json::member;
using json::stringAt;

// ------------------------------------------------------------------ macros

std::uint32_t parseDelayText(const std::string& text) {
    // Leading spaces and tabs are skipped, then one optional '+'; a '-' is not a digit, so "-5"
    // gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    // The accumulator is 64-bit, so the check below sees a value past 32 bits before it could
    // wrap: "4294967296" reaches 4294967296 at its tenth digit and returns 4294967295.
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (v > std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    // Parsing stops at the first non-digit: " 42ms" gives 42, and "ms" gives 0.
    return static_cast<std::uint32_t>(v);
}

std::uint32_t delayOf(const Json::Value& event) {
    const Json::Value& d = member(event, "Delay");
    // Text delays go through the same parser as the editor's delay column; numbers are clamped to
    // 0..4294967295, so -5 gives 0.
    if (d.isString()) return parseDelayText(d.asString());
    std::int64_t v = json::toInt64(d);
    if (v < 0) return 0;
    if (v > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::vector<MacroEventRecord> macroEvents(const Json::Value& macroFile) {
    const Json::Value& events = member(macroFile, "Events");
    std::vector<MacroEventRecord> out;
    out.reserve(arraySize(events));
    for (Json::ArrayIndex i = 0; i < arraySize(events); ++i) {
        const Json::Value& e = events[i];
        MacroEventRecord r;
        // Any "Action" other than exactly "down" is taken as a release.
        r.down = stringAt(e, "Action") == "down";
        r.button = json::intAt(e, "Button");
        r.type = json::intAt(e, "Type");
        r.delay = delayOf(e);
        out.push_back(r);
    }
    return out;
}

MacroStore::MacroStore(std::string folder, std::string indexName)
    : folder_(std::move(folder)), indexName_(std::move(indexName)) {
    // Every path here is built by appending a name to folder_, so the slash is added when the
    // caller left it off; an empty folder stays empty.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

MacroStore MacroStore::forClass(const std::string& className) {
    // Only keyboard and mouse use "macro.config"; every other class gets "norvo_macro.config",
    // which rebuildFromFiles reads but never writes.
    bool own = className == "keyboard" || className == "mouse";
    return MacroStore(userDataFolder(className), own ? "macro.config" : "norvo_macro.config");
}

void MacroStore::load() {
    StoreLock lock(folder_);
    index_ = io_.readJsonFile(indexPath());
    macros_.clear();
    // The entries are cleared first, so a rebuild starts from the files alone.
    if (index_.isNull()) {
        // A lost or damaged index must not orphan the macros whose files are still there.
        rebuildFromFiles();
        return;
    }
    const Json::Value& list = member(index_, "MacroInfo");
    for (Json::ArrayIndex i = 0; i < arraySize(list); ++i)
        macros_.push_back(Entry{stringAt(list[i], "MacroName"), stringAt(list[i], "Guid")});
}

namespace {
// "2021_03_09_14_05_07_042": the form makeTimestampName gives.
bool looksLikeGuid(const std::string& text) {
    static constexpr std::string_view kShape = "#_##_##_##_##_##_###";
    std::size_t year = text.find('_');
    // The year part may be any non-empty run of digits, and the rest must match kShape from its
    // second character, so 19 characters must follow it: "2021_03_09_14_05_07_042" has its first
    // '_' at 4 and 23 - 4 = 19.
    if (year == std::string::npos || year == 0 || text.size() - year != kShape.size() - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char want = i < year ? '#' : kShape[i - year + 1];
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (want == '#' ? !digit : text[i] != want) return false;
    }
    return true;
}
} // namespace

void MacroStore::rebuildFromFiles() {
    std::error_code ec;
    // With the error_code overloads, a folder that cannot be listed ends the scan without throwing
    // and keeps the macros found so far.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (p.extension() != ".mac") continue;
        std::string guid = p.stem().string();
        // Only files this store made: their names are Guids (other ".mac" files may lie around).
        if (!looksLikeGuid(guid)) continue;
        Json::Value doc = io_.readJsonFile(p.string());
        if (!doc.isObject()) continue;
        std::string name = stringAt(doc, "MacroName");
        // A file without a usable name is listed under its Guid.
        macros_.push_back(Entry{isBlankName(name) ? guid : name, guid});
    }
    if (macros_.empty()) return;
    // Guids are creation times, and macros are only ever appended: their order is the list's.
    std::sort(macros_.begin(), macros_.end(),
              [](const Entry& a, const Entry& b) { return a.guid < b.guid; });
    // Only the store the program owns is written; the other program's list is only read.
    // The rebuilt list is used from memory; an index that cannot be written now is written by
    // the next change, or rebuilt again.
    if (indexName_ == "macro.config") (void)writeIndex();
}

void MacroStore::refresh() {
    Json::Value disk = io_.readJsonFile(indexPath());
    // An index that now reads null while a list is in memory keeps that list; with nothing in
    // memory, load() rebuilds from the files.
    if (disk.isNull() && !macros_.empty()) return;
    load();
}

int MacroStore::indexOfGuid(const std::string& guid) const {
    for (std::size_t i = 0; i < macros_.size(); ++i)
        if (macros_[i].guid == guid) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> MacroStore::names() const {
    std::vector<std::string> out;
    for (const Entry& e : macros_)
        out.push_back(e.name);
    return out;
}

std::string MacroStore::macroFilePath(int index) const {
    // Both an out-of-range index and an unusable Guid give an empty path, which readMacroFile and
    // exportMacro treat as failure.
    if (index < 0 || index >= static_cast<int>(macros_.size())) return {};
    const std::string& guid = macros_[index].guid;
    if (!isSafeFileStem(guid)) return {};
    return folder_ + guid + ".mac";
}

Json::Value MacroStore::readMacroFile(int index) const {
    std::string path = macroFilePath(index);
    return path.empty() ? Json::Value() : io_.readJsonFile(path);
}

std::string MacroStore::newGuid() const {
    // Unique in this process by construction; another process may have made the same text in
    // the same millisecond, and a new macro has no file until it is saved: check both.
    auto used = [&](const std::string& guid) {
        // A Guid counts as used when it is in the list or a ".mac" file with its name exists; the
        // loop draws new timestamps until neither holds.
        for (const Entry& e : macros_)
            if (e.guid == guid) return true;
        return ::access((folder_ + guid + ".mac").c_str(), F_OK) == 0;
    };
    std::string guid = makeTimestampName();
    while (used(guid))
        guid = makeTimestampName();
    return guid;
}

bool MacroStore::writeIndex() {
    // Keep whatever else the file carries; only "MacroInfo" is ours.
    if (!index_.isObject()) index_ = Json::Value(Json::objectValue);
    Json::Value list(Json::arrayValue);
    for (const Entry& e : macros_) {
        Json::Value el(Json::objectValue);
        el["MacroName"] = e.name;
        el["Guid"] = e.guid;
        list.append(el);
    }
    index_["MacroInfo"] = list;
    return io_.writeJsonFile(indexPath(), index_);
}

int MacroStore::appendEntry(const std::string& name, const std::string& guid) {
    macros_.push_back(Entry{name, guid});
    // The entry is taken back out when the index cannot be written, so memory matches the file; on
    // success the new entry's position is returned.
    if (!writeIndex()) {
        macros_.pop_back();
        return -1;
    }
    return static_cast<int>(macros_.size()) - 1;
}

int MacroStore::newMacro() {
    StoreLock lock(folder_);
    refresh();
    // The limit is checked against the freshly read list, so macros added by another process
    // count.
    if (static_cast<int>(macros_.size()) >= kMaxMacros) return -1;
    std::vector<std::string> taken = names();
    int n = 1;
    std::string name = "macro_1";
    // This picks the smallest free number: with "macro_1" and "macro_2" taken the name is
    // "macro_3"; with only "macro_2" taken it is "macro_1".
    while (nameTaken(taken, name))
        name = "macro_" + std::to_string(++n);
    // Only the index is written here; the macro has no ".mac" file until saveSteps.
    return appendEntry(name, newGuid());
}

int MacroStore::importMacro(const std::string& path) {
    StoreLock lock(folder_);
    refresh();
    if (static_cast<int>(macros_.size()) >= kMaxMacros) return -1;
    // A file that is not a macro document would only give a macro that cannot be played.
    if (!io_.readJsonFile(path).isObject()) return -1;
    std::vector<std::string> taken = names();
    std::string title = JsonFileIo::fileTitle(path);
    std::string name = title;
    // With "Jump" and "Jump_1" taken, a file titled "Jump" is named "Jump_2".
    for (int n = 1; nameTaken(taken, name); ++n)
        name = title + "_" + std::to_string(n);
    std::string guid = newGuid();
    // The file first: an index entry must never name a file that is not there.
    if (!copyFileAtomic(path, folder_ + guid + ".mac")) return -1;
    int index = appendEntry(name, guid);
    // When the index cannot be written, the copied file is removed so that it is not left
    // orphaned.
    if (index < 0) ::unlink((folder_ + guid + ".mac").c_str());
    return index;
}

bool MacroStore::exportMacro(int index, const std::string& path) const {
    std::string from = macroFilePath(index);
    return !from.empty() && copyFileAtomic(from, path);
}

bool MacroStore::saveSteps(int index, const std::vector<MacroStepInput>& steps) {
    std::string path = macroFilePath(index);
    if (path.empty()) return false;
    Json::Value doc(Json::objectValue);
    // The name and Guid come from the list in memory; the index is not re-read before the file is
    // written.
    doc["MacroName"] = macros_[index].name;
    doc["Guid"] = macros_[index].guid;
    Json::Value& events = doc["Events"] = Json::Value(Json::arrayValue);
    for (const MacroStepInput& s : steps) {
        // An event that is not an object is stored as an empty object carrying only its delay.
        Json::Value e = s.event.isObject() ? s.event : Json::Value(Json::objectValue);
        // The delay is stored as plain decimal text: " 42ms" becomes "42" and an empty column
        // becomes "0".
        e["Delay"] = std::to_string(parseDelayText(s.delay));
        events.append(e);
    }
    doc["Version"] = kFileVersion;
    return io_.writeJsonFile(path, doc);
}

bool MacroStore::deleteMacro(int index) {
    // The index is checked before the refresh because its Guid is what identifies the macro
    // afterwards.
    if (index < 0 || index >= static_cast<int>(macros_.size())) return false;
    StoreLock lock(folder_);
    const std::string guid = macros_[index].guid;
    refresh();
    // When the refresh moved the entry, it is found again by Guid; when another process removed
    // it, nothing is deleted.
    if (index >= static_cast<int>(macros_.size()) || macros_[index].guid != guid)
        index = indexOfGuid(guid);
    if (index < 0) return false;
    // The path is taken before the erase, since macroFilePath reads macros_[index].
    std::string path = macroFilePath(index);
    Entry removed = macros_[index];
    macros_.erase(macros_.begin() + index);
    // The index is written before the file is deleted, so a failed write leaves both the entry and
    // its file in place.
    if (!writeIndex()) {
        macros_.insert(macros_.begin() + index, removed);
        return false;
    }
    if (!path.empty()) ::unlink(path.c_str());
    return true;
}

bool MacroStore::renameMacro(int index, const std::string& name) {
    if (index < 0 || index >= static_cast<int>(macros_.size()) || isBlankName(name)) return false;
    StoreLock lock(folder_);
    const std::string guid = macros_[index].guid;
    refresh();
    if (index >= static_cast<int>(macros_.size()) || macros_[index].guid != guid)
        index = indexOfGuid(guid);
    if (index < 0) return false;
    // Only the index changes; the "MacroName" inside the ".mac" file stays as it was until
    // saveSteps rewrites the file.
    std::string old = macros_[index].name;
    macros_[index].name = name;
    if (!writeIndex()) {
        macros_[index].name = old;
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ light names

std::string defaultLightNamesPath() {
    return defaultDataFolder() + "default_light.json";
}

LightNameLists readLightNames(const std::string& path, int classIndex) {
    JsonFileIo io;
    Json::Value doc = io.readJsonFile(path);
    LightNameLists out;
    // classIndex picks the device class's array within "DefaultLightName"; "AreaLightName" below
    // is indexed the same way.
    const Json::Value& effects = element(member(doc, "DefaultLightName"), classIndex);
    for (Json::ArrayIndex i = 0; i < arraySize(effects); ++i) {
        const Json::Value& e = effects[i];
        out.effects.push_back(LightEffectName{stringAt(e, "LightName"),
                                              json::toTruth(member(e, "visible")),
                                              json::intAt(e, "value")});
    }
    const Json::Value& areas = element(member(doc, "AreaLightName"), classIndex);
    for (Json::ArrayIndex i = 0; i < arraySize(areas); ++i)
        out.areas.push_back(stringAt(areas[i], "LightName"));
    return out;
}

std::vector<std::string> readCustomLightNames(const std::string& path, int classIndex) {
    JsonFileIo io;
    Json::Value doc = io.readJsonFile(path);
    const Json::Value& list = element(member(doc, "LightInfo"), classIndex);
    std::vector<std::string> out;
    for (Json::ArrayIndex i = 0; i < arraySize(list); ++i)
        out.push_back(stringAt(list[i], "LightName"));
    return out;
}

std::vector<LightEffectItem> lightEffectList(int classIndex, const std::string& userLibraryPath) {
    std::vector<LightEffectItem> out;
    // Built-in effects come first and keep their visibility; user effects follow, are always
    // visible and are not built in, so a position in this list is the effect's number.
    for (const LightEffectName& e : readLightNames(defaultLightNamesPath(), classIndex).effects)
        out.push_back({e.nameKey, true, e.visible});
    for (const std::string& name : readCustomLightNames(userLibraryPath, classIndex))
        out.push_back({name, false, true});
    return out;
}

int firstUserLightEffect(int classIndex) {
    // The number of built-in effects is the number of the first user effect; the names file is
    // read on each call.
    return static_cast<int>(readLightNames(defaultLightNamesPath(), classIndex).effects.size());
}

std::vector<std::string> readMacroNames(const std::string& path) {
    JsonFileIo io;
    Json::Value doc = io.readJsonFile(path);
    const Json::Value& list = member(doc, "MacroInfo");
    std::vector<std::string> out;
    for (Json::ArrayIndex i = 0; i < arraySize(list); ++i)
        out.push_back(stringAt(list[i], "MacroName"));
    return out;
}

DefaultStoreLists loadDefaultStores(const std::string& className) {
    DefaultStoreLists out;
    int c = classIndexOf(className);
    // An unknown class name gives empty lists without reading any file.
    if (c < 0) return out;
    MacroStore macros = MacroStore::forClass(className);
    // Only the names are read from the index path; nothing is loaded, so a missing index is not
    // rebuilt here.
    out.macroNames = readMacroNames(macros.indexPath());
    out.lightNames = readLightNames(defaultLightNamesPath(), c);
    out.customLightNames =
        readCustomLightNames(userDataFolder(className) + "norvo_light.config", c);
    return out;
}

// ------------------------------------------------------------------ colour presets

bool parseColourText(const std::string& text, std::uint32_t& out) {
    // At most eight hex digits, which always fit 32 bits: "FF102030" gives 0xFF102030. Empty text,
    // a '#' or any other character gives false and leaves out unchanged.
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        // Each digit shifts the value four bits left, so the first of eight digits lands in the
        // alpha byte.
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

ColourPresetStore::ColourPresetStore()
    : ColourPresetStore(dataRootFolder() + kColourPresetFileName,
                        defaultDataFolder() + kColourPresetFileName) {}

ColourPresetStore::ColourPresetStore(std::string userPath, std::string installedPath)
    : userPath_(std::move(userPath)), installedPath_(std::move(installedPath)) {}

namespace {
void readSlots(const Json::Value& list, std::array<ColourSlot, kColourSlots>& slots,
               bool withUserData) {
    for (int i = 0; i < kColourSlots; ++i) {
        const Json::Value& e = element(list, i);
        ColourSlot& s = slots[static_cast<std::size_t>(i)];
        // A missing or non-hexadecimal "color" marks the slot absent and leaves argb as it was.
        s.present = parseColourText(stringAt(e, "color"), s.argb);
        if (withUserData) s.userData = stringAt(e, "UserData");
    }
}

void writeSlots(Json::Value& list, const std::array<ColourSlot, kColourSlots>& slots,
                bool withUserData) {
    for (int i = 0; i < kColourSlots; ++i) {
        const ColourSlot& s = slots[static_cast<std::size_t>(i)];
        // Absent slots are skipped, so whatever the file holds at that position is written back
        // unchanged.
        if (!s.present) continue;
        Json::Value& e = json::arrayElement(list, static_cast<Json::ArrayIndex>(i));
        json::objectMember(e, "color") = toHex8(s.argb);
        if (withUserData) e["UserData"] = s.userData;
    }
}
} // namespace

ColourPresetValues ColourPresetStore::open() {
    // The lock is on the folder that holds the user's file.
    StoreLock lock(std::filesystem::path(userPath_).parent_path().string());
    doc_ = io_.readJsonFile(userPath_);
    if (doc_.isNull()) {
        doc_ = io_.readJsonFile(installedPath_);
        // Byte for byte, so the user's file starts as exactly the installed one.
        // The installed values are used either way; a copy that fails is tried on the next open.
        if (!doc_.isNull()) (void)copyFileAtomic(installedPath_, userPath_);
    }
    ColourPresetValues v;
    const Json::Value& info = member(doc_, "coloroptioninfo");
    readSlots(member(info, "palletDialogcoloroption"), v.swatches, false);
    v.swatchSelected = json::intAt(info, "palletDialogcoloroption_selectitem");
    readSlots(member(info, "palletDialogcollectcoloroption"), v.saved, true);
    v.savedSelected = json::intAt(info, "palletDialogcollectcoloroption_selectitem");
    return v;
}

bool ColourPresetStore::save(const ColourPresetValues& v) {
    StoreLock lock(std::filesystem::path(userPath_).parent_path().string());
    // save() edits the document the last open() read; without an open() first, doc_ is null and
    // the file written holds only what save sets.
    Json::Value& info = json::objectMember(doc_, "coloroptioninfo");
    writeSlots(json::objectMember(info, "palletDialogcoloroption"), v.swatches, false);
    info["palletDialogcoloroption_selectitem"] = v.swatchSelected;
    writeSlots(json::objectMember(info, "palletDialogcollectcoloroption"), v.saved, true);
    info["palletDialogcollectcoloroption_selectitem"] = v.savedSelected;
    return io_.writeJsonFile(userPath_, doc_);
}

// ------------------------------------------------------------------ languages and update date

std::string languageListPath() {
    return defaultDataFolder() + "Language.config";
}

std::vector<LanguageEntry> readLanguages(const std::string& path) {
    JsonFileIo io;
    Json::Value doc = io.readJsonFile(path);
    const Json::Value& list = member(doc, "Language");
    std::vector<LanguageEntry> out;
    for (Json::ArrayIndex i = 0; i < arraySize(list); ++i) {
        const Json::Value& e = list[i];
        out.push_back(LanguageEntry{json::intAt(e, "Language_ID"), stringAt(e, "Language_name"),
                                    stringAt(e, "Language_file"), stringAt(e, "Language_text")});
    }
    return out;
}

std::string updateDatePath() {
    return dataRootFolder() + "updatetime.config";
}

std::string todayText() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills tm from the local time; the year counts from 1900 and the month from 0,
    // and no field is zero-padded, so 9 March 2021 gives "2021-3-9".
    localtime_r(&now, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%d-%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string readUpdateDate(const std::string& path) {
    JsonFileIo io;
    return stringAt(member(io.readJsonFile(path), "updatelasttime"), "value");
}

bool writeUpdateDate(const std::string& path, const std::string& date) {
    // A new document is written, so anything else the file held is replaced.
    Json::Value doc(Json::objectValue);
    doc["updatelasttime"]["value"] = date;
    JsonFileIo io;
    return io.writeJsonFile(path, doc);
}

} // namespace quasar
