// The system callback: the printer application's folders, its listeners
// and their security, its driver, filters, device and pages.

#include "tools/ovraconv-printer/App.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"

namespace ovra::printer {

namespace {

// Builds the PAPPL system the print server runs on. makeSystem reads the options, prepares the
// folders and the one App object, creates the system and registers the driver, device, filters and
// pages. Only then does it load the saved state, because the printers named there need their
// driver and device scheme to be known. The password check comes after that, then the listeners,
// and last the default printer, which is added only when the state brought none. A failed step
// returns null, and the system is deleted first if it already exists.
constexpr const char* kName = "ovraconv-printer";
constexpr int kDefaultPort = 8632;
constexpr const char* kDefaultPrinter = "OvraConv";

// The one application object of the process, made with its system.
std::unique_ptr<App>& theApp() {
    static std::unique_ptr<App> app;
    return app;
}
// Static because the save callback is given this string's c_str() and uses it long after
// makeSystem has returned. Assigning to the string after that registration could leave PAPPL with
// a dangling pointer.
std::string& stateFile() {
    static std::string file;
    return file;
}

const char* option(int count, cups_option_t* options, const char* name) {
    return cupsGetOption(name, count, options);
}

// Addresses of this machine alone.
bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0 ||
           host.rfind("localhost:", 0) == 0;
}

// A missing option and an unknown word both end at the warning level; neither is reported.
pappl_loglevel_t logLevelOf(const char* text) {
    const std::string level = text != nullptr ? text : "warn";
    return level == "debug"   ? PAPPL_LOGLEVEL_DEBUG
           : level == "info"  ? PAPPL_LOGLEVEL_INFO
           : level == "error" ? PAPPL_LOGLEVEL_ERROR
           : level == "fatal" ? PAPPL_LOGLEVEL_FATAL
                              : PAPPL_LOGLEVEL_WARN;
}

// Gives false so that bool functions can report and fail in one return statement. The other
// callers ignore the result and return their own empty value.
bool fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
    return false;
}

// The option wins over the user's data folder. With /srv/p as the state directory the spool is
// /srv/p/spool, and the other folders follow the same pattern. The first folder that cannot be
// made ends the start.
std::optional<AppFolders> makeFolders(const char* stateOption) {
    std::filesystem::path state;
    if (stateOption != nullptr) {
        state = platform::pathFromUtf8(stateOption);
    } else if (const auto data = platform::localAppDataFolder()) {
        state = platform::pathFromUtf8(*data) / kName;
    } else {
        fail("no data folder for the printer's state: set HOME or XDG_DATA_HOME, or give -o state-directory=DIR");
        return std::nullopt;
    }
    // The folder device's URI is built from this path further down, and such a URI needs an
    // absolute one.
    if (!state.is_absolute()) {
        fail("the state directory must be an absolute path");
        return std::nullopt;
    }
    AppFolders f{state, state / "spool", state / "jobs", state / "output", state / "test-pages", state / "work"};
    // The state folder goes first, since the others lie inside it.
    for (const auto& folder : {f.state, f.spool, f.jobs, f.output, f.testPages, f.work}) {
        if (const std::error_code error = platform::makePrivateFolder(folder)) {
            fail("cannot make the private folder " + folder.string() + ": " + error.message());
            return std::nullopt;
        }
    }
    return f;
}

// The administrator's password from a file only its owner may read (never
// from the command line, which every user sees).
bool setPasswordFromFile(pappl_system_t* system, const std::string& path) {
    const platform::FileContent content = platform::readRegularFile(path, 1024);
    if (content.outcome != platform::FileContent::eRead) {
        return fail("cannot read the password file " + path + ": " + content.reason);
    }
    // Checked before the password is used: one that other users can read is refused rather than
    // set.
    if (!platform::isPrivateFile(path)) {
        return fail("the password file " + path + " may be read by other users: make it yours, mode 0600");
    }
    // Only the first line counts, so an editor's trailing line break does no harm: "abc\r\n" gives
    // "abc". Without a line break the whole content is taken. A file that starts with a blank line
    // gives an empty password, which is refused below.
    std::string password = content.bytes.substr(0, content.bytes.find_first_of("\r\n"));
    if (password.empty()) {
        return fail("the password file " + path + " is empty");
    }
    // The system is given the hash, not the text. The null salt asks PAPPL to make a new one.
    char hash[100];
    papplSystemHashPassword(system, nullptr, password.c_str(), hash, sizeof hash);
    papplSystemSetPassword(system, hash);
    return true;
}

// The worker is looked for beside the running program, not on the PATH or in the current
// directory, so the two must be installed in the same folder.
std::filesystem::path workerProgram() {
    const std::string self = platform::currentExecutablePath();
    return platform::pathFromUtf8(self).parent_path() / platform::programFileName("OvraConvExe");
}

void addDefaultPrinter(pappl_system_t* system, const App& app) {
    bool any = false;
    // The callback is a plain C function pointer, so the lambda can capture nothing and reports
    // through the void pointer. One printer of any kind, such as one from the loaded state, is
    // enough to prevent a second default.
    papplSystemIteratePrinters(system, [](pappl_printer_t*, void* seen) { *static_cast<bool*>(seen) = true; }, &any);
    if (any) {
        return;
    }
    const std::string uri = "folder://" + app.folders().output.string();
    // The 0 lets PAPPL pick the printer's number, which is why it is asked for afterwards. If
    // creation fails, the server still starts, without this printer.
    pappl_printer_t* printer = papplPrinterCreate(system, 0, kDefaultPrinter, kDriverName,
                                                  "MFG:OvraConv;MDL:1328-nozzle head;", uri.c_str());
    if (printer != nullptr) {
        papplSystemSetDefaultPrinterID(system, papplPrinterGetID(printer));
    }
}

}  // namespace

// The argument is not used, as the process has one App. makeSystem must have made it before this
// is called, because the pointer is dereferenced unchecked.
App& appOf(pappl_system_t*) { return *theApp(); }

pappl_system_t* makeSystem(int count, cups_option_t* options, void*) {
    const auto folders = makeFolders(option(count, options, "state-directory"));
    if (!folders) {
        return nullptr;
    }
    // Looked for before the system is made, so a missing worker shows at the start and not with
    // the first job.
    const std::filesystem::path worker = workerProgram();
    if (!platform::isExecutableFile(worker.string())) {
        fail("no worker program at " + worker.string());
        return nullptr;
    }
    // Only the exact word "true" turns this on; "yes" or "1" leaves it off.
    const char* keep = option(count, options, "keep-documents");
    theApp() = std::make_unique<App>(*folders, worker, keep != nullptr && std::string(keep) == "true");

    int port = kDefaultPort;
    if (const char* text = option(count, options, "server-port")) {
        port = std::atoi(text);
        if (port < 1 || port > 65535) {
            fail(std::string("server-port ") + text + " is no port number");
            return nullptr;
        }
    }
    const char* authService = option(count, options, "auth-service");
    const std::string listen = option(count, options, "listen-hostname") ? option(count, options, "listen-hostname")
                                                                         : "localhost";
    const char* logFile = option(count, options, "log-file");
    const std::string log = logFile != nullptr ? logFile : (folders->state / (std::string(kName) + ".log")).string();
    const auto soptions = static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                                        PAPPL_SOPTIONS_WEB_SECURITY | PAPPL_SOPTIONS_WEB_LOG);
    pappl_system_t* system =
        papplSystemCreate(soptions, kName, port, "_print,_universal", folders->spool.c_str(), log.c_str(),
                          logLevelOf(option(count, options, "log-level")), authService, false);
    if (system == nullptr) {
        return nullptr;
    }

    // Static, so that the table PAPPL is pointed to outlives this function.
    static pappl_pr_driver_t drivers[] = {{kDriverName, kDriverDescription, nullptr, nullptr}};
    papplSystemSetPrinterDrivers(system, 1, drivers, nullptr, printerCreated, driverCallback, nullptr);
    addFolderDevice();
    addDocumentFilters(system);
    addJobPages(system);

    // The load's result is not checked, because on a first start there is no state file yet. The
    // save callback is set only afterwards.
    stateFile() = (folders->state / (std::string(kName) + ".state")).string();
    papplSystemLoadState(system, stateFile().c_str());
    papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                               const_cast<char*>(stateFile().c_str()));
    // Comes after the load, so that a password from the file replaces one the state brought.
    if (const char* file = option(count, options, "password-file"); file != nullptr &&
                                                                    !setPasswordFromFile(system, file)) {
        papplSystemDelete(system);
        return nullptr;
    }

    // PAPPL lets every visitor into its settings pages while the system has
    // neither a password nor an authentication service: beyond this
    // machine, one of them must be set.
    char password[256] = "";
    // Reading the stored hash back covers both sources, the password file and the loaded state.
    // The buffer starts empty, so it stays empty when no password is set.
    papplSystemGetPassword(system, password, sizeof password);
    if (!isLoopback(listen) && authService == nullptr && password[0] == '\0') {
        fail("listening on " + listen + " lets every computer there change the printer: give -o auth-service=NAME "
             "or -o password-file=FILE first (or listen on localhost)");
        papplSystemDelete(system);
        return nullptr;
    }
    // PAPPL binds a name's IPv6 addresses only when its IPv4 ones fail: on
    // a port that another program holds on 127.0.0.1, "localhost" would
    // leave the server on ::1 alone, and clients of localhost talking to
    // that program. Loopback by its number fails outright instead.
    const std::string address = listen == "localhost" ? "127.0.0.1" : listen;
    if (!papplSystemAddListeners(system, address.c_str())) {
        fail("cannot listen on " + listen + " port " + std::to_string(port));
        papplSystemDelete(system);
        return nullptr;
    }
    addDefaultPrinter(system, *theApp());
    return system;
}

}  // namespace ovra::printer
