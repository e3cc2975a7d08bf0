// quasarctl profiles / macros: the profile library and macro store of a device class, through the
// same code the program's profile bar and macro editor use.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "apps/quasarctl/ctl.h"
#include "apps/quasarctl/ctl_bus.h"
#include "profiles/data_folders.h"
#include "profiles/jsonfileio.h"
#include "profiles/profile_library.h"
#include "profiles/side_stores.h"

namespace quasarctl {
namespace {

// The second line's leading blanks are replaced by printUsage's own indentation.
const char* kProfilesUsage =
    "profiles CLASS list|add|copy|delete|reset|select INDEX|rename NAME|import FILE|export FILE "
    "[--json]\n"
    "      profiles of a device class (keyboard, mouse, MousePad, HD); every command prints the "
    "resulting list";
const char* kMacrosUsage =
    "macros CLASS list|add|delete INDEX|rename INDEX NAME|import FILE|export INDEX FILE [--json]\n"
    "      the macros of a device class";

std::string compactJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

// A whole non-negative decimal number, nothing else.
bool parseIndex(const std::string& text, int& out) {
    // At most nine digits keeps the largest value, 999999999, below the int maximum. An empty text
    // or a sign is rejected, and "007" reads as 7.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Why a file named on the command line cannot be read; empty when it is a readable file.
std::string unreadableReason(const std::string& path) {
    struct stat st {};
    // errno from the failed stat gives the reason, for example a missing file or a directory that
    // may not be searched.
    if (::stat(path.c_str(), &st) != 0) return "cannot read " + path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    // An empty read of a file whose size is above zero means the read failed. A truly empty file
    // passes here and is left to the JSON checks.
    if (quasar::JsonFileIo().readFileText(path).empty() && st.st_size > 0)
        return "cannot read " + path;
    return {};
}

// Done means the program applied the selection, Failed means error holds the reason, and NotThere
// tells the caller to write the selection to the file itself.
enum class ProgramSelect { Done, Failed, NotThere };

ProgramSelect selectThroughProgram(const std::string& cls, int index, std::string& error) {
    program::Client client;
    // When the program does not run and runsUnreachable() is false, the file path is taken.
    // Otherwise the unreachable text becomes the failure.
    if (!client.programRuns()) {
        if (!program::runsUnreachable()) return ProgramSelect::NotThere;
        error = program::unreachableText();
        return ProgramSelect::Failed;
    }
    std::vector<program::Device> objects;
    if (!client.devices(objects, error)) return ProgramSelect::Failed;
    std::vector<const program::Device*> targets;
    for (const auto& o : objects)
        if (o.className == cls && o.online) targets.push_back(&o);
    if (targets.empty())
        for (const auto& o : objects)
            if (o.className == cls) {
                targets.push_back(&o);
                break;
            }
    if (targets.empty()) return ProgramSelect::NotThere;
    // Stops at the first device that refuses, so devices handled before it keep the new selection.
    for (const program::Device* o : targets)
        if (!client.selectProfile(o->path, static_cast<unsigned>(index), error))
            return ProgramSelect::Failed;
    return ProgramSelect::Done;
}

bool knownClass(const std::string& name) {
    return quasar::classIndexOf(name) >= 0;
}

// Names are joined with ", ", with no separator before the first.
std::string classList() {
    std::string s;
    for (auto name : quasar::kDeviceClassNames)
        s += (s.empty() ? "" : ", ") + std::string(name);
    return s;
}

// The JSON form is one array of {name, uuid, selected}. The text form marks the selected entry
// with "* " and pads the others with two blanks so the columns line up.
void printProfiles(const quasar::ProfileLibrary& lib, bool asJson) {
    if (asJson) {
        Json::Value arr(Json::arrayValue);
        for (std::size_t i = 0; i < lib.entries().size(); ++i) {
            Json::Value e(Json::objectValue);
            e["name"] = lib.entries()[i].name;
            e["uuid"] = lib.entries()[i].uuid;
            e["selected"] = static_cast<int>(i) == lib.selectedIndex();
            arr.append(e);
        }
        std::cout << compactJson(arr) << "\n";
        return;
    }
    for (std::size_t i = 0; i < lib.entries().size(); ++i) {
        const auto& e = lib.entries()[i];
        std::cout << (static_cast<int>(i) == lib.selectedIndex() ? "* " : "  ") << i << "  "
                  << e.name << "  (" << e.uuid << ")\n";
    }
}

int runProfiles(const std::vector<std::string>& argsIn) {
    // A copy is taken because takeFlag erases "--json" wherever it stands, so the class and the
    // operation are always the first two remaining words.
    std::vector<std::string> args = argsIn;
    bool asJson = takeFlag(args, "--json");
    if (args.size() < 2) return usageError("profiles", "a class and an operation are needed");
    const std::string& cls = args[0];
    const std::string& op = args[1];
    if (!knownClass(cls))
        return usageError("profiles", "unknown class '" + cls + "' (one of " + classList() + ")");
    // The count must match exactly, so extra words are a usage error rather than being ignored.
    auto needArgs = [&](std::size_t n) { return args.size() == 2 + n; };

    quasar::ProfileLibrary lib(cls);
    // The list is loaded before the operation, and every operation below works on this loaded
    // state.
    lib.loadProfileList();

    bool done = true;
    std::string failure;
    if (op == "list") {
        if (!needArgs(0)) return usageError("profiles", "list takes no arguments");
    } else if (op == "add") {
        if (!needArgs(0)) return usageError("profiles", "add takes no arguments");
        done = lib.addProfile();
        // The reason is chosen from the state after the failed add: a list at the cap means the
        // cap was the cause, otherwise the write failed. It is computed on success too but only
        // used when done is false.
        failure =
            static_cast<int>(lib.entries().size()) >= quasar::ProfileLibrary::kMaxAddedProfiles
                ? "no profile added: " + std::to_string(quasar::ProfileLibrary::kMaxAddedProfiles) +
                      " profiles exist already"
                : "the profile could not be written";
    } else if (op == "copy") {
        if (!needArgs(0)) return usageError("profiles", "copy takes no arguments");
        done = lib.copyProfile();
        failure = "the profile could not be copied";
    } else if (op == "delete") {
        if (!needArgs(0)) return usageError("profiles", "delete takes no arguments");
        done = lib.deleteProfile();
        // Fewer than two entries after a failed delete means the only profile was the target.
        failure = lib.entries().size() < 2 ? "the last profile cannot be deleted"
                                           : "the profile could not be deleted";
    } else if (op == "reset") {
        if (!needArgs(0)) return usageError("profiles", "reset takes no arguments");
        done = lib.resetProfile();
        // The factory file is read again only to tell a missing or non-object factory profile
        // apart from a failed write.
        failure = quasar::JsonFileIo().readJsonFile(lib.factoryDefaultPath()).isObject()
                      ? "the profile could not be reset"
                      : "the profile could not be reset: the factory profile " +
                            lib.factoryDefaultPath() + " is missing or unreadable";
    } else if (op == "select") {
        int index = 0;
        if (!needArgs(1) || !parseIndex(args[2], index))
            return usageError("profiles", "select needs a profile index");
        // The range check comes before any contact with the program, so an out-of-range index
        // never reaches it.
        if (index >= static_cast<int>(lib.entries().size()))
            return fail("no profile " + args[2] + " (there are " +
                        std::to_string(lib.entries().size()) + ")");
        // While the program runs it selects and applies the profile itself (its device objects
        // of the class that are online, else one of them); without one of that class the
        // selection is only the file's, which the program reads when the device comes.
        std::string error;
        const ProgramSelect viaProgram = selectThroughProgram(cls, index, error);
        if (viaProgram == ProgramSelect::Failed) return fail(error);
        // On Done, done stays true and nothing is written here; the list printed below is whatever
        // the disk then holds.
        if (viaProgram == ProgramSelect::NotThere) {
            done = lib.selectProfile(index);
            failure = "the profile list could not be written";
        }
    } else if (op == "rename") {
        if (!needArgs(1)) return usageError("profiles", "rename needs a name");
        auto r = lib.renameProfile(args[2]);
        done = r == quasar::ProfileLibrary::RenameDone;
        // Any result other than Done, Blank or NameUsed is reported as no profile being selected.
        failure = r == quasar::ProfileLibrary::RenameBlank      ? "the name is blank"
                  : r == quasar::ProfileLibrary::RenameNameUsed ? "another profile has that name"
                                                                : "no profile is selected";
    } else if (op == "import") {
        if (!needArgs(1) || args[2].empty()) return usageError("profiles", "import needs a file");
        if (std::string why = unreadableReason(args[2]); !why.empty()) return fail(why);
        // A null value from readJsonFile is taken to mean the file did not parse as JSON.
        if (quasar::JsonFileIo().readJsonFile(args[2]).isNull())
            return fail(args[2] + " is not a JSON document");
        done = lib.importProfile(args[2]);
        // The file is read again after a failed import to decide whether its content or the write
        // was at fault.
        failure = quasar::ProfileLibrary::isImportable(quasar::JsonFileIo().readJsonFile(args[2]))
                      ? "the imported profile could not be written"
                      : args[2] + " is not a profile (\"profilename\" or \"profileUUID\" missing)";
    } else if (op == "export") {
        if (!needArgs(1) || args[2].empty()) return usageError("profiles", "export needs a file");
        done = lib.exportProfile(args[2]);
        failure = "the profile could not be exported to " + args[2];
    } else {
        return usageError("profiles", "unknown operation '" + op + "'");
    }
    if (!done) return fail(failure);
    // Show the list as the program will find it on disk next time.
    quasar::ProfileLibrary after(cls);
    after.loadProfileList();
    printProfiles(after, asJson);
    return 0;
}

// Macros carry no selection, so the JSON form gives each entry's index explicitly for use with
// delete, rename and export.
void printMacros(const quasar::MacroStore& store, bool asJson) {
    if (asJson) {
        Json::Value arr(Json::arrayValue);
        for (std::size_t i = 0; i < store.macros().size(); ++i) {
            Json::Value e(Json::objectValue);
            e["index"] = static_cast<int>(i);
            e["name"] = store.macros()[i].name;
            e["guid"] = store.macros()[i].guid;
            arr.append(e);
        }
        std::cout << compactJson(arr) << "\n";
        return;
    }
    for (std::size_t i = 0; i < store.macros().size(); ++i)
        std::cout << i << "  " << store.macros()[i].name << "  (" << store.macros()[i].guid
                  << ")\n";
}

int runMacros(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    bool asJson = takeFlag(args, "--json");
    if (args.size() < 2) return usageError("macros", "a class and an operation are needed");
    const std::string& cls = args[0];
    const std::string& op = args[1];
    if (!knownClass(cls))
        return usageError("macros", "unknown class '" + cls + "' (one of " + classList() + ")");
    auto needArgs = [&](std::size_t n) { return args.size() == 2 + n; };

    // The mousepad's and headset's macro lists belong to another program: only read here.
    if (op != "list" && cls != "keyboard" && cls != "mouse")
        return fail(cls + " keeps no macros of its own; its macro list can only be listed");

    quasar::MacroStore store = quasar::MacroStore::forClass(cls);
    store.load();
    // count is taken once after loading, and all index checks below compare against it.
    int count = static_cast<int>(store.macros().size());
    auto indexArg = [&](const std::string& text, int& index) {
        return parseIndex(text, index) && index < count;
    };

    int index = 0;
    if (op == "list") {
        if (!needArgs(0)) return usageError("macros", "list takes no arguments");
    } else if (op == "add") {
        if (!needArgs(0)) return usageError("macros", "add takes no arguments");
        // The cap is checked before newMacro so that a full list gets its own message instead of a
        // write failure.
        if (count >= quasar::MacroStore::kMaxMacros)
            return fail("no macro added: " + std::to_string(quasar::MacroStore::kMaxMacros) +
                        " macros exist already");
        if (store.newMacro() < 0) return fail("the macro list could not be written");
    } else if (op == "delete") {
        // A malformed index is a usage error with status 2, while a well-formed index past the end
        // goes through fail.
        if (!needArgs(1) || !parseIndex(args[2], index))
            return usageError("macros", "delete needs a macro index");
        if (index >= count) return fail("no macro " + args[2]);
        if (!store.deleteMacro(index)) return fail("the macro list could not be written");
    } else if (op == "rename") {
        if (!needArgs(2) || !parseIndex(args[2], index))
            return usageError("macros", "rename needs a macro index and a name");
        if (index >= count) return fail("no macro " + args[2]);
        if (!store.renameMacro(index, args[3]))
            return fail("the name is blank or could not be written");
    } else if (op == "import") {
        if (!needArgs(1) || args[2].empty()) return usageError("macros", "import needs a file");
        // The cap is checked before the file is looked at, so a full list is reported even for a
        // missing file.
        if (count >= quasar::MacroStore::kMaxMacros)
            return fail("no macro imported: " + std::to_string(quasar::MacroStore::kMaxMacros) +
                        " macros exist already");
        if (std::string why = unreadableReason(args[2]); !why.empty()) return fail(why);
        if (!quasar::JsonFileIo().readJsonFile(args[2]).isObject())
            return fail(args[2] + " is not a macro file (a JSON object)");
        if (store.importMacro(args[2]) < 0) return fail("the imported macro could not be written");
    } else if (op == "export") {
        if (!needArgs(2) || !parseIndex(args[2], index) || args[3].empty())
            return usageError("macros", "export needs a macro index and a file");
        // indexArg parses again and also enforces index < count. For example, with three macros,
        // "3" passes parseIndex but fails here.
        if (!indexArg(args[2], index)) return fail("no macro " + args[2]);
        std::string from = store.macroFilePath(index);
        struct stat st {};
        // A macro with no path, or whose file does not exist on disk, has no steps to copy.
        if (from.empty() || ::stat(from.c_str(), &st) != 0)
            return fail("macro " + args[2] + " has never been saved: there are no steps to export");
        if (!store.exportMacro(index, args[3])) return fail(args[3] + " cannot be written");
    } else {
        return usageError("macros", "unknown operation '" + op + "'");
    }
    // The store is loaded again so the printed list matches the file after the change.
    store.load();
    printMacros(store, asJson);
    return 0;
}

} // namespace

QUASARCTL_COMMAND("profiles", kProfilesUsage, runProfiles);
QUASARCTL_COMMAND("macros", kMacrosUsage, runMacros);

} // namespace quasarctl
