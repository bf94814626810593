// The job pages of the web interface: for each printer the jobs it has
// printed, and for each job the print as it comes off the head (the preview
// on white paper), the pass that printed each pixel, the coverage of every
// plate and the timings. A page finds a job by its numbers alone and serves
// only the job's own pictures, by fixed names.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/StdioFile.h"
#include "tools/ovraconv-printer/App.h"

namespace ovra::printer {

namespace {

constexpr const char* kPictures[] = {"preview.png", "passes.png", "plates.png"};

std::optional<int> formNumber(int count, cups_option_t* form, const char* name) {
    const char* text = cupsGetOption(name, count, form);
    if (text == nullptr) {
        return std::nullopt;
    }
    int value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value < 1) {
        return std::nullopt;
    }
    return value;
}

struct Request {
    pappl_printer_t* printer = nullptr;
    int printerId = 0;
    std::optional<int> job;
    std::string picture;
};

// The printer (and job, and picture) the request names, or nothing.
std::optional<Request> requestOf(pappl_client_t* client) {
    cups_option_t* form = nullptr;
    const int count = papplClientGetForm(client, &form);
    Request r;
    const auto printer = formNumber(count, form, "printer");
    r.job = formNumber(count, form, "job");
    if (const char* name = cupsGetOption("name", count, form)) {
        for (const char* known : kPictures) {
            if (r.picture.empty() && std::string(name) == known) {
                r.picture = known;
            }
        }
    }
    cupsFreeOptions(count, form);
    if (!printer) {
        return std::nullopt;
    }
    r.printerId = *printer;
    r.printer = papplSystemFindPrinter(papplClientGetSystem(client), nullptr, *printer, nullptr);
    if (r.printer == nullptr) {
        return std::nullopt;
    }
    return r;
}

bool notFound(pappl_client_t* client) { return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0); }

void escaped(pappl_client_t* client, const std::string& text) {
    std::string clean = text;
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';  // control bytes of a job name
        }
    }
    papplClientHTMLEscape(client, clean.c_str(), clean.size());
}

std::string fileLink(int printer, int job, const char* name) {
    return "/ovraconv/file?printer=" + std::to_string(printer) + "&job=" + std::to_string(job) + "&name=" + name;
}

bool listJobs(pappl_client_t* client, void* data) {
    const auto request = requestOf(client);
    if (!request) {
        return notFound(client);
    }
    const App& app = *static_cast<const App*>(data);
    // The printer's header sends the response's own header first.
    papplClientHTMLPrinterHeader(client, request->printer, "Head jobs", 0, nullptr, nullptr);
    papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\"><table class=\"list\"><thead><tr>"
                                "<th>Job</th><th>Name</th><th>Format</th><th>State</th><th>Message</th>"
                                "</tr></thead><tbody>\n");
    for (const auto& [id, record] : app.jobsOf(request->printerId)) {
        papplClientHTMLPrintf(client, "<tr><td><a href=\"/ovraconv/job?printer=%d&amp;job=%d\">%d</a></td><td>",
                              request->printerId, id, id);
        escaped(client, record.name);
        papplClientHTMLPrintf(client, "</td><td>%s</td><td class=\"job-state\">%s</td><td>", record.format.c_str(),
                              record.outcome.c_str());
        escaped(client, record.message);
        papplClientHTMLPuts(client, "</td></tr>\n");
    }
    papplClientHTMLPuts(client, "</tbody></table></div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

void coverageTable(pappl_client_t* client, const HeadJobSummary& s) {
    static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
    papplClientHTMLPuts(client, "<h2 class=\"title\">Coverage</h2><table class=\"list\" id=\"coverage\"><thead><tr>"
                                "<th>Plate</th><th>Inked</th><th>Printed once</th><th>Gaps</th><th>Overlaps</th>"
                                "<th>Too faint</th><th>Wrong drop</th><th>Stray</th></tr></thead><tbody>\n");
    for (std::size_t p = 0; p < s.coverage.size(); ++p) {
        const PlateCoverage& c = s.coverage[p];
        const char* ink = s.coverage.size() == 1 ? "black" : p < 4 ? kInks[p] : "";
        papplClientHTMLPrintf(client,
                              "<tr><td>%d (%s)</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td>"
                              "<td>%lld</td><td>%lld</td></tr>\n",
                              static_cast<int>(p), ink, static_cast<long long>(c.inked),
                              static_cast<long long>(c.once), static_cast<long long>(c.gaps),
                              static_cast<long long>(c.overlaps), static_cast<long long>(c.faint),
                              static_cast<long long>(c.wrongLevel), static_cast<long long>(c.stray));
    }
    papplClientHTMLPuts(client, "</tbody></table>\n");
}

bool showJob(pappl_client_t* client, void* data) {
    const auto request = requestOf(client);
    if (!request || !request->job) {
        return notFound(client);
    }
    const App& app = *static_cast<const App*>(data);
    const auto record = app.find(request->printerId, *request->job);
    if (!record) {
        return notFound(client);
    }
    const std::string title = "Job " + std::to_string(*request->job);
    papplClientHTMLPrinterHeader(client, request->printer, title.c_str(), 0, nullptr, nullptr);
    papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\"><p>");
    escaped(client, record->name);
    papplClientHTMLPrintf(client, " (%s): <span id=\"outcome\">%s</span>. ", record->format.c_str(),
                          record->outcome.c_str());
    escaped(client, record->message);
    papplClientHTMLPuts(client, "</p>\n");
    if (record->summary) {
        const HeadJobSummary& s = *record->summary;
        papplClientHTMLPrintf(client,
                              "<p>%d page%s, %d x %d pixels, %d passes, %llu bytes of head data.</p>\n"
                              "<p id=\"timings\">Timings: %.2f s in all, %.2f s waiting for the worker, %.2f s "
                              "after its last reply.</p>\n",
                              s.pages, s.pages == 1 ? "" : "s", s.width, s.height, s.passes,
                              static_cast<unsigned long long>(s.headBytes), s.seconds, s.workerSeconds,
                              s.afterLastReply);
        const int printer = request->printerId;
        const int job = *request->job;
        // The print and its passes side by side, the print on white paper.
        papplClientHTMLPrintf(client,
                              "<div style=\"display:flex;gap:24px;align-items:flex-start\">"
                              "<figure style=\"flex:1;margin:0\"><h2 class=\"title\">The print</h2>"
                              "<div style=\"background:#888;padding:12px\">"
                              "<img id=\"preview\" src=\"%s\" alt=\"The print on white paper\" "
                              "style=\"background:white;width:100%%;box-shadow:0 2px 8px #333\"></div></figure>"
                              "<figure style=\"flex:1;margin:0\"><h2 class=\"title\">Passes</h2>"
                              "<img id=\"passes\" src=\"%s\" alt=\"The pass of every pixel\" style=\"width:100%%\">"
                              "<figcaption>Each pixel in the colour of the pass that printed it; red: a gap, "
                              "black: an overlap.</figcaption></figure></div>\n",
                              fileLink(printer, job, "preview.png").c_str(),
                              fileLink(printer, job, "passes.png").c_str());
        coverageTable(client, s);
    }
    papplClientHTMLPuts(client, "</div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

// Sends the regular file at `path` whole, as long as it is when it is
// opened: the length goes out first and exactly that many bytes follow, from
// the one open stream. A read that comes short (the file cut while it is
// sent) ends the connection, so that the client sees a failed response at
// once instead of waiting for bytes that never come.
bool sendFile(pappl_client_t* client, const std::string& path, const char* type) {
    if (platform::fileKind(path) != platform::FileKind::eRegular) {
        return notFound(client);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openForReading(path), &std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        return notFound(client);
    }
    const long length = std::ftell(file.get());
    // An empty file would go out as a response of no stated length, which
    // never ends: there is no picture to send.
    if (length <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return notFound(client);
    }
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, type, 0, static_cast<size_t>(length))) {
        return false;
    }
    http_t* http = papplClientGetHTTP(client);
    std::vector<char> chunk(1 << 16);
    for (auto left = static_cast<std::size_t>(length); left > 0;) {
        const std::size_t got = std::fread(chunk.data(), 1, std::min(chunk.size(), left), file.get());
        if (got == 0 || httpWrite2(http, chunk.data(), got) < 0) {
            return false;
        }
        left -= got;
    }
    return true;
}

bool sendPicture(pappl_client_t* client, void* data) {
    const auto request = requestOf(client);
    if (!request || !request->job || request->picture.empty()) {
        return notFound(client);
    }
    const App& app = *static_cast<const App*>(data);
    const auto record = app.find(request->printerId, *request->job);
    if (!record || record->folder.empty()) {
        return notFound(client);
    }
    return sendFile(client, (record->folder / request->picture).string(), "image/png");
}

}  // namespace

void addJobPages(pappl_system_t* system) {
    App* app = &appOf(system);
    papplSystemAddResourceCallback(system, "/ovraconv/jobs", "text/html", listJobs, app);
    papplSystemAddResourceCallback(system, "/ovraconv/job", "text/html", showJob, app);
    papplSystemAddResourceCallback(system, "/ovraconv/file", "image/png", sendPicture, app);
}

}  // namespace ovra::printer
