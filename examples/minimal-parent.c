/* minimal-parent-c: the job of minimal-parent.cpp on the parent library's C
 * interface: the same page, the same steps of docs/parent-guide.md, the same
 * records; it ends the worker by its end event instead of eEnd.
 *
 *   minimal-parent-c [HEADS [PAGES]]
 *
 * It finds the worker as an installed parent does (OVRACONV_WORKER, or
 * OvraConvExe on the PATH), gives the job a private object folder, and exits
 * 0 only when every reply was the expected one. HEADS: the output region of
 * every pass goes into this file, pass after pass. PAGES: the page goes into
 * PAGES0.pgm and PAGES1.pgm, one image per plate. */

#include <ovraconv/parent.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { WIDTH = 120, HEIGHT = 90, PLATES = 2 };

/* Plate 0: a ramp from no ink to full ink; plate 1: a chequer of the four drop levels. */
static uint8_t ink(int plate, int x, int y) {
    if (plate == 0) {
        return (uint8_t)(x * 255 / (WIDTH - 1));
    }
    return (uint8_t)((x / 8 + y / 8) % 4 * 85);
}

/* Step 1: the header, from the page and the job driver's preset at 600000. */
static OvcJobHeader make_header(void) {
    OvcJobHeader h;
    int records;
    memset(&h, 0, sizeof h);
    h.m_LineLength = WIDTH;
    h.m_TotalLines = HEIGHT;
    h.m_Resolution = 600000; /* pass depth 4 */
    h.m_Interleave = 2;      /* a pass converts every other column; record = column / 2 */
    h.m_NozzlePitch = 1;     /* the head is 1328 scan lines high */
    h.m_PassStep = 529;
    h.m_LineOffset = -4 * 529; /* -(pass depth x pass step): nozzle 0 at the band start */
    /* Far enough past the right edge for every nozzle row to pass every pixel. */
    h.m_ColumnCount = WIDTH + OVC_WIDEST_ROW_OFFSET - OVC_COLUMN_SPAN;
    h.m_PlateCount = PLATES;
    h.m_PlateMask = (1u << PLATES) - 1; /* plate numbers 0 and 1 */
    h.m_BandBufferSize = (int64_t)h.m_NozzlePitch * OVC_NOZZLES * WIDTH;
    records = (h.m_ColumnCount + OVC_COLUMN_SPAN + 1) / 2;
    h.m_PlateStride = (uint32_t)records * OVC_RECORD_BYTES;
    h.m_OutputOffset = (PLATES * WIDTH + 15) / 16 * 16; /* after the data region */
    h.m_OutputSize = (uint64_t)h.m_PlateStride * PLATES;
    return h;
}

static int write_pages(const char* prefix) {
    int plate, x, y;
    for (plate = 0; plate < PLATES; ++plate) {
        char name[4096];
        FILE* out;
        snprintf(name, sizeof name, "%s%d.pgm", prefix, plate);
        if ((out = fopen(name, "wb")) == NULL) {
            return 0;
        }
        fprintf(out, "P5\n%d %d\n255\n", WIDTH, HEIGHT);
        for (y = 0; y < HEIGHT; ++y) {
            for (x = 0; x < WIDTH; ++x) {
                fputc(ink(plate, x, y), out);
            }
        }
        if (fclose(out) != 0) {
            return 0;
        }
    }
    return 1;
}

static int failed(OvcJob* job, const char* step, int code) {
    fprintf(stderr, "minimal-parent-c: %s: %s: %s\n", step, ovc_error_name(code), ovc_job_error(job));
    ovc_job_free(job);
    return 1;
}

static int file_failed(OvcJob* job, const char* name) {
    perror(name);
    ovc_job_free(job);
    return 1;
}

int main(int argc, char** argv) {
    const char* heads_path = argc > 1 ? argv[1] : NULL;
    const OvcJobHeader header = make_header();
    static uint8_t line_set[PLATES * WIDTH];
    uint8_t* records = malloc(header.m_OutputSize);
    FILE* heads = NULL;
    OvcJob* job = ovc_job_new();
    int32_t pass, passes = 0;
    int code, full, exit_status = -1;
    long stored = 0;

    if (job == NULL || records == NULL) {
        fprintf(stderr, "minimal-parent-c: out of memory\n");
        return 1;
    }
    if (argc > 2 && !write_pages(argv[2])) {
        return file_failed(job, argv[2]);
    }
    if (heads_path != NULL && (heads = fopen(heads_path, "wb")) == NULL) {
        return file_failed(job, heads_path);
    }
    if ((code = ovc_job_use_private_folder(job)) != OVC_OK) { /* a job of its own */
        return failed(job, "private folder", code);
    }
    if ((code = ovc_job_create(job, &header, 0)) != OVC_OK) { /* steps 2 and 3 */
        return failed(job, "job area", code);
    }
    if ((code = ovc_job_start_worker(job, NULL)) != OVC_OK) { /* steps 4 and 5: eReady */
        return failed(job, "worker start", code);
    }
    if ((code = ovc_job_pass_count(job, &passes)) != OVC_OK) {
        return failed(job, "pass count", code);
    }
    for (pass = 0; pass < passes; ++pass) {
        OvcBand band;
        int64_t y;
        if ((code = ovc_job_carry_over(job, &band)) != OVC_OK) { /* step 6 */
            return failed(job, "carry-over", code);
        }
        /* Step 7: eStoreScrLine until eFullSetScrLine, on a pass whose band wants lines. */
        for (y = band.first_line, full = band.lines_to_store == 0; !full; ++y) {
            int plate, x;
            for (plate = 0; plate < PLATES; ++plate) {
                for (x = 0; x < WIDTH; ++x) { /* lines past the page are blank */
                    line_set[plate * WIDTH + x] = y < HEIGHT ? ink(plate, x, (int)y) : 0;
                }
            }
            ++stored;
            if ((code = ovc_job_store_line_set(job, line_set, sizeof line_set, &full)) != OVC_OK) {
                return failed(job, "store", code);
            }
        }
        if ((code = ovc_job_convert(job)) != OVC_OK) { /* step 8 */
            return failed(job, "conversion", code);
        }
        if ((code = ovc_job_read_output(job, records, header.m_OutputSize)) != OVC_OK) { /* step 9 */
            return failed(job, "records", code);
        }
        if (heads != NULL && fwrite(records, 1, header.m_OutputSize, heads) != header.m_OutputSize) {
            return file_failed(job, heads_path);
        }
    }
    if ((code = ovc_job_end(job, OVC_END_BY_EVENT, &exit_status)) != OVC_OK) { /* step 10 */
        return failed(job, "end", code);
    }
    if (heads != NULL && fclose(heads) != 0) {
        return file_failed(job, heads_path);
    }
    printf("minimal-parent-c: job %s: %d passes, %ld line sets stored, exit status %d\n", ovc_job_uid(job),
           (int)passes, stored, exit_status);
    ovc_job_free(job);
    free(records);
    return 0;
}
