/*
 * Turns one filled-in JobReport into three texts: a JSON document, a one-sentence verdict on the
 * print and a console summary. The three functions read the report through a const reference and
 * share no other state, so their order among themselves is free, but the report has to be complete
 * first because they do not test for parts still at their defaults. Plates and coverage are
 * separate vectors matched by index, so coverage must not hold more entries than plates. The
 * summary states that the output files were written, so it belongs after that work; the JSON is
 * handed back as a string for the caller to store.
 */
#include "tools/jobcore/JobReport.h"

#include <cstdio>

#include "platform/Paths.h"
#include "tools/joblib/Pictures.h"
#include "tools/jobcore/Json.h"

namespace ovra::job {

// The writer is fed strictly in document order: whatever is opened stays open until its matching
// end call, and members written in between land inside it. Moving a line across an end call
// therefore moves its member to another level of the document.
std::string reportJson(const JobReport& report) {
    const Layout& layout = report.layout;
    const JobHeader& h = layout.header;
    JsonWriter json;
    json.beginObject();
    json.value("tool", "ovraconv-job");
    json.value("worker", report.worker);
    json.value("uid", report.uid);
    json.beginObject("page").value("width", h.m_LineLength).value("height", h.m_TotalLines);
    // Source and format are left out together when there is no source name, whereas a missing mode
    // or log is written as null. A reader of the JSON has to test whether these two members exist.
    if (!report.pageSource.empty()) {
        json.value("source", report.pageSource).value("format", report.pageFormat);
    }
    json.value("halftone", report.halftone).endObject();
    json.beginArray("plates");
    for (std::size_t i = 0; i < report.plates.size(); ++i) {
        const PlateReport& plate = report.plates[i];
        // Position is the index in plate order and number is the plate's own. The coverage array
        // repeats the same pair, so its entries can be joined to these by position.
        json.beginObject().value("position", static_cast<int>(i)).value("number", plate.number);
        if (plate.mode) {
            json.value("mode", *plate.mode);
        } else {
            json.null("mode");
        }
        json.value("source", plate.source).value("ink", inkText(plate.ink)).endObject();
    }
    json.endArray();
    if (report.installDir) {
        json.value("installDir", platform::utf8Of(*report.installDir));
    }
    json.beginObject("geometry")
        .value("resolution", h.m_Resolution)
        .value("passDepth", passDepth(h.m_Resolution))
        .value("interleave", static_cast<int>(h.m_Interleave))
        .value("nozzlePitch", static_cast<int>(h.m_NozzlePitch))
        .value("passStep", static_cast<int>(h.m_PassStep))
        .value("lineOffset", h.m_LineOffset)
        .value("headLines", headLines(h))
        .value("passesPerCycle", passesPerCycle(h))
        .endObject();
    // Repeats the header's fields under their own names. Some, such as m_Resolution, also stand in
    // the geometry object beside values derived from them, so a change to how one is written
    // usually concerns both places.
    json.beginObject("header")
        .value("m_LineLength", h.m_LineLength)
        .value("m_TotalLines", h.m_TotalLines)
        .value("m_Resolution", h.m_Resolution)
        .value("m_ColumnCount", h.m_ColumnCount)
        .value("m_Interleave", static_cast<int>(h.m_Interleave))
        .value("m_NozzlePitch", static_cast<int>(h.m_NozzlePitch))
        .value("m_LineOffset", h.m_LineOffset)
        .value("m_PassStep", static_cast<int>(h.m_PassStep))
        .value("m_PlateCount", h.m_PlateCount)
        .value("m_BandBufferSize", std::int64_t{h.m_BandBufferSize})
        .value("m_PlateStride", h.m_PlateStride)
        .value("m_PlateMask", h.m_PlateMask)
        .value("m_OutputOffset", h.m_OutputOffset)
        .value("m_OutputSize", std::uint64_t{h.m_OutputSize})
        .endObject();
    json.value("mappingBytes", static_cast<std::uint64_t>(layout.mappingSize));
    json.value("passCount", static_cast<int>(report.passes.size()));
    json.value("recordsPerPlate", layout.recordsPerPlate);
    // Counts the records of one pass over all its plates: 500 records per plate and 4 plates give
    // 2000.
    json.value("recordsPerPass", layout.recordsPerPlate * h.m_PlateCount);
    json.value("recordBytes", kRecordBytes);
    // The byte count is widened to 64 bits before the multiplication, so many passes of large
    // output do not overflow: 3000 passes of 2,000,000 bytes give 6,000,000,000, which 32 bits
    // cannot hold.
    json.beginObject("headsFile")
        .value("name", "heads.bin")
        .value("order", "pass, then plate in plate order, then record; m_PlateStride bytes per plate")
        .value("bytes", static_cast<std::uint64_t>(report.passes.size()) * h.m_OutputSize)
        .endObject();
    json.value("scanLinesStored", report.linesStored);
    json.beginArray("passes");
    for (std::size_t s = 0; s < report.passes.size(); ++s) {
        const PassRecord& p = report.passes[s];
        // A parity of 1 reads as odd and any other value as even. The pass number is the index in
        // the vector, so the records must be stored in pass order.
        json.beginObject()
            .value("pass", static_cast<int>(s))
            .value("columns", p.parity == 1 ? "odd" : "even")
            .value("bandStart", p.bandStart)
            .value("linesStored", p.linesStored)
            .value("inkedRecords", p.stats.inkedRecords)
            .value("drops", p.stats.drops)
            .endObject();
    }
    json.endArray();
    const Timings& t = report.timings;
    // These figures overlap and do not add up to the total. The worker's share is itself a sum of
    // five of them: set-up 1 s, carry-over 0 s, stores 2 s, conversion 3 s and shut-down 0.5 s
    // give 6.5 s, with collection left out.
    json.beginObject("timings")
        .value("workerSetUpSeconds", t.setUp)
        .value("carryOverSeconds", t.carryOver)
        .value("storeSeconds", t.stores)
        .value("conversionSeconds", t.conversion)
        .value("collectionSeconds", t.collection)
        .value("shutDownSeconds", t.shutDown)
        .value("totalSeconds", t.total)
        .value("readSeconds", t.read)
        .value("halftoneSeconds", t.halftone)
        .value("rebuildSeconds", t.rebuild)
        .value("afterLastReplySeconds", t.afterLastReply)
        .value("coverageSeconds", t.coverage)
        .value("picturesSeconds", t.pictures)
        .value("workerShareSeconds", t.workerShare())
        .endObject();
    // The three file names are fixed text here and again in the summary, and the mismatch message
    // names passes.png too, so a renamed picture has to be changed in each of them.
    json.beginObject("pictures")
        .value("scale", report.pictureScale)
        .value("preview", "preview.png")
        .value("plates", "plates.png")
        .value("passes", "passes.png")
        .endObject();
    json.beginObject("memory").value("estimateBytes", report.memory.total());
    // Items become members under their own keys, next to estimateBytes and limitBytes, so an
    // item's key must differ from those two and from the other items' keys.
    for (const MemoryItem& item : report.memory.items) {
        json.value(item.key, item.bytes);
    }
    if (report.memoryLimit) {
        json.value("limitBytes", *report.memoryLimit);
    } else {
        json.null("limitBytes");
    }
    json.endObject();
    json.beginArray("coverage");
    for (std::size_t i = 0; i < report.coverage.size(); ++i) {
        const PlateCoverage& c = report.coverage[i];
        json.beginObject()
            .value("position", static_cast<int>(i))
            .value("number", report.plates[i].number)
            .value("inked", c.inked)
            .value("once", c.once)
            .value("gaps", c.gaps)
            .value("overlaps", c.overlaps)
            .value("faint", c.faint)
            .value("wrongLevel", c.wrongLevel)
            .value("stray", c.stray)
            .endObject();
    }
    json.endArray();
    if (report.log) {
        json.value("log", platform::utf8Of(*report.log));
    } else {
        json.null("log");
    }
    json.endObject();
    return json.str();
}

// Adds the two error counts over all plates, so one bad plate is enough for a message. Gaps and
// overlaps do not count here: a print that has them but no wrong level and no stray drop still
// gives the empty string.
std::string printMismatch(const JobReport& report) {
    std::int64_t wrong = 0;
    std::int64_t stray = 0;
    for (const PlateCoverage& c : report.coverage) {
        wrong += c.wrongLevel;
        stray += c.stray;
    }
    if (wrong == 0 && stray == 0) {
        return {};
    }
    return "the head data does not match the page: " + std::to_string(wrong) +
           " pixels printed with a drop value their ink level does not give, " + std::to_string(stray) +
           " drops where the page asks for none (magenta in passes.png)";
}

void printSummary(const JobReport& report) {
    const Layout& layout = report.layout;
    const JobHeader& h = layout.header;
    const Timings& t = report.timings;
    // The order of the tests matters: the built-in chart wins even if a page source is set, and
    // "from files" is what remains when there is neither.
    const std::string from = report.builtInChart         ? "built-in chart"
                             : !report.pageSource.empty() ? report.pageSource + ", " + report.pageFormat
                                                          : "from files";
    std::printf("ovraconv-job: %d plate%s of %d x %d pixels (%s), resolution %u, halftone %s\n", h.m_PlateCount,
                h.m_PlateCount == 1 ? "" : "s", h.m_LineLength, h.m_TotalLines, from.c_str(), h.m_Resolution,
                report.halftone.c_str());
    std::printf("  interleave %d, nozzle pitch %d, pass step %d, line offset %d (pass depth %d, head %lld lines)\n",
                h.m_Interleave, h.m_NozzlePitch, h.m_PassStep, h.m_LineOffset, passDepth(h.m_Resolution),
                static_cast<long long>(headLines(h)));
    std::printf("  %zu passes, %d records per plate and pass, %lld scan lines stored\n", report.passes.size(),
                layout.recordsPerPlate, static_cast<long long>(report.linesStored));
    std::printf("  %.3f s: read %.3f s, halftone %.3f s, worker set-up %.3f s, carry-over %.3f s, stores %.3f s, "
                "conversion %.3f s, records %.3f s, end %.3f s\n",
                t.total, t.read, t.halftone, t.setUp, t.carryOver, t.stores, t.conversion, t.collection, t.shutDown);
    std::printf("  rebuild %.3f s alongside the passes; after the last reply %.3f s (coverage %.3f s, pictures "
                "%.3f s); the worker's share %.3f s; the worker waited %.3f s for lines\n",
                t.rebuild, t.afterLastReply, t.coverage, t.pictures, t.workerShare(), t.waitingForLines);
    std::printf("coverage of the inked pixels (ink level 64 and above):\n");
    std::printf("  %5s %5s %12s %12s %12s %12s\n", "plate", "mode", "inked", "once", "gaps", "overlaps");
    for (std::size_t i = 0; i < report.coverage.size(); ++i) {
        const PlateCoverage& c = report.coverage[i];
        const PlateReport& plate = report.plates[i];
        // The text is kept in a named variable because printf receives only a pointer into it,
        // which has to stay valid until the call is done.
        const std::string mode = plate.mode ? std::to_string(*plate.mode) : "-";
        std::printf("  %5d %5s %12lld %12lld %12lld %12lld\n", plate.number, mode.c_str(),
                    static_cast<long long>(c.inked), static_cast<long long>(c.once), static_cast<long long>(c.gaps),
                    static_cast<long long>(c.overlaps));
    }
    // The temporary strings behind the c_str() calls live until the end of this whole statement,
    // so they must be built inside the call and not taken out as bare pointers. A scale of 1 adds
    // no remark about reduced pictures.
    std::printf("wrote %s: heads.bin (%zu passes x %zu plates x %d records x %d bytes), job.json, preview.png, "
                "plates.png, passes.png%s\n",
                platform::utf8Of(report.out).c_str(), report.passes.size(), report.plates.size(),
                layout.recordsPerPlate, kRecordBytes,
                report.pictureScale > 1 ? (" (pictures reduced by " + std::to_string(report.pictureScale) + ")").c_str()
                                        : "");
    // A relative output folder is resolved against the current directory at this moment, so the
    // printed path is right only if that directory has not changed since the files were written.
    std::printf("preview: %s\n", platform::utf8Of(std::filesystem::absolute(report.out / "preview.png")).c_str());
}

}  // namespace ovra::job
