// ovraconv-printer: the 1328-nozzle head as an IPP Everywhere printer, so
// that CUPS, other computers and phones print to it with no driver.

#include <cstdio>

#include "platform/Process.h"
#include "tools/ovraconv-printer/App.h"

#ifndef OVRACONV_VERSION
// Keeps the file compiling when the build passes no version. The value must stay a string literal,
// because it is pasted onto the footer text in main: the fallback gives "OvraConv printer
// application unknown".
#define OVRACONV_VERSION "unknown"
#endif

namespace {

// The unnamed parameter is the data pointer given last to papplMainloop, here null, so the text
// cannot depend on it. puts adds the final newline, which is why the last literal has none.
void usage(void*) {
    std::puts(
        "Usage: ovraconv-printer SUB-COMMAND [OPTIONS] [FILES]\n"
        "\n"
        "Sub-commands: server, add, default, delete, devices, drivers, jobs, modify, options,\n"
        "pause, printers, resume, shutdown, status, submit, cancel (man ovraconv-printer).\n"
        "\n"
        "Server options (-o NAME=VALUE):\n"
        "  state-directory=DIR   state, spool and job files (default ~/.local/share/ovraconv-printer)\n"
        "  server-port=N         the IPP and web port (default 8632)\n"
        "  listen-hostname=NAME  where to listen (default localhost); any other address needs\n"
        "                        auth-service or password-file\n"
        "  auth-service=NAME     the PAM service that checks the users of the settings pages\n"
        "  password-file=FILE    the settings pages' password, in a file of mode 0600\n"
        "  log-file=FILE         (default ovraconv-printer.log in the state directory; - for stderr)\n"
        "  log-level=LEVEL       fatal, error, warn, info or debug\n"
        "  keep-documents=true   keep each job's document beside its files\n"
        "\n"
        "Device URIs: folder:///path (each job's files in path/job-NNNNN), socket://host:port.");
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before PAPPL gets control, so it holds for whichever sub-command argv names.
    ovra::platform::prepareProcess();
    // The count 1 passed to papplMainloop must grow with this table, or a further entry goes
    // unseen. The two nulls leave out the optional device ID and extension.
    static pappl_pr_driver_t drivers[] = {
        {ovra::printer::kDriverName, ovra::printer::kDriverDescription, nullptr, nullptr}};
    // Every web page has a footer: PAPPL's pages fail without one.
    return papplMainloop(argc, argv, OVRACONV_VERSION, "OvraConv printer application " OVRACONV_VERSION, 1, drivers, nullptr, ovra::printer::driverCallback,
                         nullptr, nullptr, ovra::printer::makeSystem, usage, nullptr);
}
