// The one driver: the 1328-nozzle head. Its attributes say what the head
// can do; its raster callbacks take PWG raster pages through PAPPL's raster
// path into the head job, a line at a time.

#include <cstring>

#include "tools/ovraconv-printer/App.h"
#include "tools/ovraconv-printer/NozzleCheck.h"
#include "tools/ovraconv-printer/PrintingJob.h"

namespace ovra::printer {

namespace {

// The media the head takes: rolls from 2 to 13 in wide, cut at any length
// up to a banner's, and the usual sheet sizes cut from the roll.
const char* const kMedia[] = {
    "roll_max_13x118in", "roll_min_2x2in",      "na_letter_8.5x11in", "na_legal_8.5x14in",
    "iso_a4_210x297mm",  "iso_a3_297x420mm",    "na_index-4x6_4x6in", "na_ledger_11x17in",
};

// The job's data holds the PrintingJob from startJob until endJob clears it, so the callbacks test
// for null before using it.
PrintingJob* printingOf(pappl_job_t* job) { return static_cast<PrintingJob*>(papplJobGetData(job)); }

// An empty result means a colour space the head job cannot take; startPage turns it into a failed
// document. Both RGB spaces are separated in the same way.
std::optional<PageSamples> samplesOf(cups_cspace_t space) {
    switch (space) {
        case CUPS_CSPACE_SW: return PageSamples::Gray;
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_RGB: return PageSamples::Rgb;
        case CUPS_CSPACE_CMYK: return PageSamples::Cmyk;
        default: return std::nullopt;
    }
}

// Creates the PrintingJob that the later callbacks share; the job's data owns it until endJob
// deletes it. Exceptions stop here, since the caller is PAPPL's C code, and a constructor that
// throws leaves the data unset.
bool startJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*) {
    try {
        papplJobSetData(job, new PrintingJob(job, *options, "PWG raster"));
        return true;
    } catch (const std::exception& e) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", e.what());
        papplJobSetMessage(job, "%s", e.what());
        return false;
    }
}

// Checks the page header before any line is accepted. The throws inside the lambda are left to
// `guarded`, whose result goes back to PAPPL, and a job that has already failed starts no further
// page.
bool startPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    PrintingJob* printing = printingOf(job);
    if (printing == nullptr || printing->failed()) {
        return false;
    }
    return guarded(*printing, [&] {
        const cups_page_header2_t& h = options->header;
        const auto samples = samplesOf(h.cupsColorSpace);
        // platesOfRow reads one byte a sample, so other depths are refused even in a known colour
        // space.
        if (!samples || h.cupsBitsPerColor != 8) {
            throw DocumentFailed("the printer takes 8-bit sGray, sRGB and CMYK raster only (this page has " +
                              std::to_string(h.cupsBitsPerPixel) + " bits a pixel in colour space " +
                              std::to_string(static_cast<int>(h.cupsColorSpace)) + ")");
        }
        if (h.HWResolution[0] != h.HWResolution[1]) {
            throw DocumentFailed("the printer prints square pixels only (the page is rendered at " +
                              std::to_string(h.HWResolution[0]) + " x " + std::to_string(h.HWResolution[1]) + " dpi)");
        }
        // The page's own resolution goes along, because the raster may have been rendered at
        // another one than the job options name; PrintingJob::beginPage accepts or refuses the
        // difference.
        printing->beginPage(static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight), *samples,
                            static_cast<int>(h.HWResolution[0]));
    });
}

// PAPPL takes no notice of what this returns: a failure is remembered and
// every later line of the job is passed over.
bool writeLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
    PrintingJob* printing = printingOf(job);
    if (printing == nullptr || printing->failed() || printing->cancelled()) {
        return false;
    }
    return guarded(*printing, [&] { printing->lines().putRow(line); });
}

// PAPPL pads a page that ended early with blank lines of its own only
// when it could not read the data; here the lines it read are counted.
bool endPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    PrintingJob* printing = printingOf(job);
    if (printing == nullptr || printing->failed()) {
        return false;
    }
    // writeLine drops the lines of a cancelled job, so the row count would fall short; returning
    // here keeps a cancelled page from being reported as a damaged document.
    if (printing->cancelled()) {
        return true;
    }
    return guarded(*printing, [&] { printing->lines().endPage(); });
}

// Ends the PrintingJob's life, also for a job that failed or was cancelled. A cancelled job skips
// finish and counts as handled here; the destructor then removes its files and records it as
// canceled.
bool endJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    PrintingJob* printing = printingOf(job);
    if (printing == nullptr) {
        return false;
    }
    const bool printed = printing->cancelled() || printing->finish(device);
    delete printing;
    // Cleared after the delete, so that nothing can reach the freed object through the job.
    papplJobSetData(job, nullptr);
    return printed;
}

// Documents in the printer's own format would go to the device as they
// are: the printer makes its head data itself, from the formats it lists.
bool refuseRawData(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    papplJobSetMessage(job, "The printer makes its head data itself: send a PDF, JPEG, PNG or PWG raster document.");
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    return false;
}

void identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    // A null message is replaced because %s must not be given a null pointer.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: %s", message != nullptr ? message : "");
}

// Writes the nozzle check at the printer's current default resolution and copies its path into
// PAPPL's buffer. Null tells PAPPL that there is no test page.
const char* testPage(pappl_printer_t* printer, char* buffer, size_t size) {
    try {
        const App& app = appOf(papplPrinterGetSystem(printer));
        pappl_pr_driver_data_t data;
        papplPrinterGetDriverData(printer, &data);
        const std::string file = writeNozzleCheck(app.folders().testPages, data.x_default).string();
        // The extra byte is for the terminating zero. A path that does not fit is refused whole,
        // since a shortened one would name a different file.
        if (file.size() + 1 > size) {
            return nullptr;
        }
        std::memcpy(buffer, file.c_str(), file.size() + 1);
        return buffer;
    } catch (const std::exception& e) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Cannot make the nozzle-check page: %s", e.what());
        return nullptr;
    }
}

// Sizes are in hundredths of a millimetre: Letter, 215.9 x 279.4 mm, is 21590 x 27940. Clearing
// the struct first leaves the margins at 0 and keeps the strings terminated, as each strncpy stops
// one byte short of its field.
void setMedia(pappl_media_col_t& media, const char* name, int width, int length) {
    std::memset(&media, 0, sizeof media);
    std::strncpy(media.size_name, name, sizeof media.size_name - 1);
    std::strncpy(media.source, "main-roll", sizeof media.source - 1);
    std::strncpy(media.type, "stationery", sizeof media.type - 1);
    media.size_width = width;
    media.size_length = length;
}

// Publishes one integer option as the IPP pair that clients expect: NAME-supported with the range
// and NAME-default with the starting value.
void addVendorAttribute(ipp_t* attrs, const char* name, int low, int high, int initial) {
    ippAddRange(attrs, IPP_TAG_PRINTER, (std::string(name) + "-supported").c_str(), low, high);
    ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, (std::string(name) + "-default").c_str(), initial);
}

}  // namespace

// Fills in the driver data for the one driver name it knows. For another name, or none, it returns
// false before touching `d` or `attrs`.
bool driverCallback(pappl_system_t*, const char* driverName, const char*, const char*, pappl_pr_driver_data_t* d,
                    ipp_t** attrs, void*) {
    if (driverName == nullptr || std::strcmp(driverName, kDriverName) != 0) {
        return false;
    }
    // For raster PAPPL calls these as start job, then start page, write line and end page for each
    // page, then end job; the PrintingJob made by the first carries the state through the rest.
    d->rstartjob_cb = startJob;
    d->rstartpage_cb = startPage;
    d->rwriteline_cb = writeLine;
    d->rendpage_cb = endPage;
    d->rendjob_cb = endJob;
    d->printfile_cb = refuseRawData;
    d->identify_cb = identify;
    d->testpage_cb = testPage;

    d->format = kHeadFormat;
    std::strncpy(d->make_and_model, kDriverDescription, sizeof d->make_and_model - 1);
    d->ppm = 4;
    d->ppm_color = 4;
    d->kind = static_cast<pappl_kind_t>(PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO | PAPPL_KIND_ROLL);
    d->has_supplies = true;
    d->color_supported =
        static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME);
    d->color_default = PAPPL_COLOR_MODE_COLOR;
    d->content_default = PAPPL_CONTENT_AUTO;
    d->quality_default = IPP_QUALITY_NORMAL;
    d->scaling_default = PAPPL_SCALING_AUTO;
    // These three types must agree with samplesOf and the 8-bit check in startPage: a type added
    // only here would be offered to clients and then refused page by page.
    d->raster_types = static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8 |
                                                       PAPPL_PWG_RASTER_TYPE_CMYK_8);
    d->duplex = PAPPL_DUPLEX_NONE;
    d->sides_supported = PAPPL_SIDES_ONE_SIDED;
    d->sides_default = PAPPL_SIDES_ONE_SIDED;
    d->orient_default = IPP_ORIENT_PORTRAIT;
    d->identify_supported =
        static_cast<pappl_identify_actions_t>(PAPPL_IDENTIFY_ACTIONS_DISPLAY | PAPPL_IDENTIFY_ACTIONS_SOUND);
    d->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;

    d->num_resolution = static_cast<int>(kHeadResolutions.size());
    // The same value goes into both directions, in keeping with startPage, which refuses pixels
    // that are not square. The list must fit PAPPL's fixed-size resolution arrays.
    for (std::size_t i = 0; i < kHeadResolutions.size(); ++i) {
        d->x_resolution[i] = kHeadResolutions[i].dpi;
        d->y_resolution[i] = kHeadResolutions[i].dpi;
    }
    d->x_default = kDefaultDpi;
    d->y_default = kDefaultDpi;

    // Borderless with zero margins makes the whole sheet printable, so page rasters span the full
    // media size.
    d->borderless = true;
    d->left_right = 0;
    d->bottom_top = 0;
    d->num_media = static_cast<int>(std::size(kMedia));
    for (int i = 0; i < d->num_media; ++i) {
        d->media[i] = kMedia[i];
    }
    d->num_source = 1;
    d->source[0] = "main-roll";
    setMedia(d->media_default, "na_letter_8.5x11in", 21590, 27940);
    // The loaded roll is announced as the default medium, so the two agree until someone changes
    // the ready media.
    d->media_ready[0] = d->media_default;
    d->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS;
    d->num_type = 2;
    d->type[0] = "stationery";
    d->type[1] = "photographic";

    // The count must match the entries filled in below. settingsOf reads the same three names back
    // from the job options, so a new option needs a change there as well as an attribute pair
    // here.
    d->num_vendor = 3;
    d->vendor[0] = kPlateModeAttribute;
    d->vendor[1] = kNozzlePitchAttribute;
    d->vendor[2] = kPassStepAttribute;
    *attrs = ippNew();
    addVendorAttribute(*attrs, kPlateModeAttribute, 0, 3, kDefaultPlateMode);
    addVendorAttribute(*attrs, kNozzlePitchAttribute, 1, kMaxNozzlePitch, 1);
    addVendorAttribute(*attrs, kPassStepAttribute, 0, kMaxPassStep, 0);
    // IPP Everywhere asks for these, which PAPPL does not give: the
    // printer renders no colour itself ("auto" is the renderer's choice) and
    // has no preferred attributes. Overrides name the document and the
    // pages they apply to.
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    // The head prints one side of the roll.
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    static const char* const kOverrides[] = {"document-number", "pages"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, kOverrides);
    return true;
}

// Gives a new printer its inks, a location and a web link. The ink levels are a constant 100, not
// a reading from the head.
void printerCreated(pappl_printer_t* printer, void*) {
    static const pappl_supply_t kInks[] = {
        {PAPPL_SUPPLY_COLOR_CYAN, "Cyan ink", true, 100, PAPPL_SUPPLY_TYPE_INK},
        {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta ink", true, 100, PAPPL_SUPPLY_TYPE_INK},
        {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow ink", true, 100, PAPPL_SUPPLY_TYPE_INK},
        {PAPPL_SUPPLY_COLOR_BLACK, "Black ink", true, 100, PAPPL_SUPPLY_TYPE_INK},
    };
    // PAPPL's parameter is not const, hence the cast on a constant table.
    papplPrinterSetSupplies(printer, static_cast<int>(std::size(kInks)), const_cast<pappl_supply_t*>(kInks));
    char location[256] = "";
    // Only an empty location is filled in, so one that has been set is kept.
    if (papplPrinterGetLocation(printer, location, sizeof location) == nullptr || location[0] == '\0') {
        papplPrinterSetLocation(printer, "Print room");
    }
    // The printer's ID in the query limits the page to its own jobs: printer 3 links to
    // /ovraconv/jobs?printer=3.
    const std::string jobs = "/ovraconv/jobs?printer=" + std::to_string(papplPrinterGetID(printer));
    papplPrinterAddLink(printer, "Head jobs", jobs.c_str(),
                        static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
}

}  // namespace ovra::printer
