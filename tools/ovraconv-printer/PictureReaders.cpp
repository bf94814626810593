// JPEG, PNG and Ghostscript's page frames, read a row at a time. libjpeg
// and libpng end a failed call with longjmp: each call into them sits in a
// function of its own that holds no object with a destructor.

#include <csetjmp>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>

#include "tools/joblib/ImageReader.h"
#include "tools/ovraconv-printer/DocumentFilters.h"
#include "tools/ovraconv-printer/HeadJob.h"

namespace ovra::printer {

// Only pictures wider than `widest` are narrowed, and the height follows in proportion: 3000 x
// 2000 with a widest of 1500 becomes 1500 x 1000. The product is taken in 64 bits so that it
// cannot overflow, and a very flat picture keeps at least one row. A `widest` of zero or less
// means no limit.
RowScaler::RowScaler(int width, int height, int samples, int widest)
    : m_From(width, height), m_To(width, height), m_Samples(samples) {
    if (width > widest && widest > 0) {
        m_To.first = widest;
        m_To.second = std::max(1, static_cast<int>(std::int64_t{height} * widest / width));
    }
    m_Row.resize(static_cast<std::size_t>(m_To.first) * static_cast<std::size_t>(samples));
}

// Rows must come in order from 0 without gaps: m_Next moves on only when its exact source row
// arrives, so a missed row would stop all later output. Going from 2000 rows to 1000, output row 0
// takes source row 0, output row 1 takes row 2, and source row 1 yields nothing.
void RowScaler::push(int y, const std::uint8_t* row, const std::function<void(const std::uint8_t*)>& out) {
    // At full size the caller's row is passed on without a copy. Either way the pointer given to
    // `out` is to a buffer that the next row overwrites.
    if (m_To == m_From) {
        out(row);
        return;
    }
    const auto n = static_cast<std::size_t>(m_Samples);
    // Output row j takes source row floor(j * H / H'); so does column i.
    while (m_Next < m_To.second && std::int64_t{m_Next} * m_From.second / m_To.second == y) {
        for (int x = 0; x < m_To.first; ++x) {
            const auto from = static_cast<std::size_t>(std::int64_t{x} * m_From.first / m_To.first);
            std::memcpy(m_Row.data() + static_cast<std::size_t>(x) * n, row + from * n, n);
        }
        out(m_Row.data());
        ++m_Next;
    }
}

// ---- JPEG ----

namespace {

// `manager` has to stay the first member: libjpeg knows only a pointer to it, and jpegFail casts
// that pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's own error_exit, which would end the process. The text is formatted
// before the jump, while the failing call's details are still in `info`.
[[noreturn]] void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// A warning is corrupt data, the end of the file before the picture's end
// among them: libjpeg would print the rest as grey. It ends the reading.
void jpegMessage(j_common_ptr info, int level) {
    // Negative levels are libjpeg's warnings; trace messages, from 0 up, are dropped.
    if (level < 0) {
        jpegFail(info);
    }
}

// `info.err` points into `error` of the same object, so a Jpeg must stay where it was opened.
struct Jpeg {
    jpeg_decompress_struct info{};
    JpegError error{};
};

bool jpegOpen(Jpeg& j, std::FILE* file, bool monochrome) {
    // jpeg_std_error fills in every handler with its default, so the two replacements have to come
    // after it.
    j.info.err = jpeg_std_error(&j.error.manager);
    j.error.manager.error_exit = jpegFail;
    j.error.manager.emit_message = jpegMessage;
    // setjmp gives 0 when first called and 1 when jpegFail jumps back here. It comes before the
    // first libjpeg call that can fail, so that no error finds an unset jump buffer.
    if (setjmp(j.error.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&j.info);
    jpeg_stdio_src(&j.info, file);
    jpeg_read_header(&j.info, TRUE);
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so four-ink pictures stay CMYK
    // even for a monochrome job; their reduction to black happens later, in platesOfRow.
    const bool cmyk = j.info.jpeg_color_space == JCS_CMYK || j.info.jpeg_color_space == JCS_YCCK;
    j.info.out_color_space = cmyk ? JCS_CMYK : monochrome || j.info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&j.info);
    return true;
}

bool jpegRow(Jpeg& j, std::uint8_t* row) {
    // The jump point is set anew for each row, because the one from jpegOpen died when that
    // function returned.
    if (setjmp(j.error.jump) != 0) {
        return false;
    }
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&j.info, rows, 1) == 1;
}

// Abort, unlike finish, may be called with rows still unread, so this serves complete and broken
// pictures alike. Should the abort itself fail, the jump skips it and the decompressor is still
// destroyed.
void jpegClose(Jpeg& j) {
    if (setjmp(j.error.jump) == 0) {
        jpeg_abort_decompress(&j.info);
    }
    jpeg_destroy_decompress(&j.info);
}

// Ties the decompressor to a scope, so that a throw from readJpeg or from the page target still
// releases it. Copying is off because a copy's `info.err` would point into the original.
class JpegReading {
public:
    JpegReading() = default;
    ~JpegReading() { jpegClose(m_Jpeg); }
    JpegReading(const JpegReading&) = delete;
    JpegReading& operator=(const JpegReading&) = delete;
    Jpeg& jpeg() { return m_Jpeg; }

private:
    Jpeg m_Jpeg;
};

}  // namespace

void readJpeg(std::FILE* file, int widest, bool monochrome, const PageTarget& target) {
    JpegReading reading;
    Jpeg& j = reading.jpeg();
    if (!jpegOpen(j, file, monochrome)) {
        throw DocumentFailed(std::string("the JPEG picture cannot be read: ") + j.error.message);
    }
    // The output sizes and component count are valid only after jpeg_start_decompress, which
    // jpegOpen has called.
    const int width = static_cast<int>(j.info.output_width);
    const int height = static_cast<int>(j.info.output_height);
    const int samples = j.info.output_components;
    const PageSamples kind = samples == 1 ? PageSamples::Gray : samples == 3 ? PageSamples::Rgb : PageSamples::Cmyk;
    // Adobe's CMYK JPEGs store the inks inverted.
    const bool inverted = kind == PageSamples::Cmyk && j.info.saw_Adobe_marker;
    RowScaler scaler(width, height, samples, widest);
    target.begin(scaler.width(), scaler.height(), kind);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(samples));
    for (int y = 0; y < height; ++y) {
        // The message can be empty here: jpegRow also returns false when libjpeg delivers no row
        // without raising an error.
        if (!jpegRow(j, row.data())) {
            throw DocumentFailed("the JPEG picture is damaged or cut short at row " + std::to_string(y) + " of " +
                              std::to_string(height) + (j.error.message[0] ? std::string(": ") + j.error.message : ""));
        }
        if (inverted) {
            for (std::uint8_t& v : row) {
                v = static_cast<std::uint8_t>(255 - v);
            }
        }
        scaler.push(y, row.data(), target.row);
    }
    target.end();
}

// ---- PNG ----

namespace {

struct Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
};

// libpng requires that an error handler does not return. The text is copied into the Png first,
// cut to 255 characters if longer, since the jump abandons the call that owns it.
void pngFail(png_structp png, png_const_charp text) {
    auto* p = static_cast<Png*>(png_get_error_ptr(png));
    std::snprintf(p->message, sizeof p->message, "%s", text);
    png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to stderr; reading goes on after them.
void pngWarn(png_structp, png_const_charp) {}

bool pngOpen(Png& p, std::FILE* file) {
    p.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &p, pngFail, pngWarn);
    if (p.png == nullptr) {
        return false;
    }
    p.info = png_create_info_struct(p.png);
    // The jump buffer lives inside the png struct, so it can be set only once that struct exists.
    // A failure while the struct is being created shows as a null pointer instead.
    if (p.info == nullptr || setjmp(png_jmpbuf(p.png)) != 0) {
        return false;
    }
    png_init_io(p.png, file);
    png_read_info(p.png, p.info);
    // Every kind of PNG as 8-bit grey or RGB, with or without alpha.
    png_set_strip_16(p.png);
    // Packed samples of 1, 2 or 4 bits get a byte each. Their values are not scaled by this, which
    // is why low-depth grey is expanded separately below: a 1-bit white must become 255, not 1.
    png_set_packing(p.png);
    if (png_get_color_type(p.png, p.info) == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(p.png);
    }
    if (png_get_color_type(p.png, p.info) == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(p.png, p.info) < 8) {
        png_set_expand_gray_1_2_4_to_8(p.png);
    }
    // Transparency kept in a tRNS chunk becomes a real alpha channel, so readPng has just one kind
    // of transparency to handle.
    if (png_get_valid(p.png, p.info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(p.png);
    }
    // Brings `info` in line with the conversions asked for above. readPng sizes its row buffer and
    // counts channels from it, and the old values would give too small a buffer for an expanded
    // palette picture.
    png_read_update_info(p.png, p.info);
    return true;
}

bool pngRow(Png& p, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(p.png)) != 0) {
        return false;
    }
    png_read_row(p.png, row, nullptr);
    return true;
}

class PngReading {
public:
    PngReading() = default;
    // After a failed pngOpen either pointer may still be null, and the info pointer is passed only
    // when it was made.
    ~PngReading() { png_destroy_read_struct(&m_Png.png, m_Png.info ? &m_Png.info : nullptr, nullptr); }
    PngReading(const PngReading&) = delete;
    PngReading& operator=(const PngReading&) = delete;
    Png& png() { return m_Png; }

private:
    Png m_Png;
};

}  // namespace

void readPng(std::FILE* file, int widest, const PageTarget& target) {
    PngReading reading;
    Png& p = reading.png();
    if (!pngOpen(p, file)) {
        throw DocumentFailed(std::string("the PNG picture cannot be read: ") + p.message);
    }
    if (png_get_interlace_type(p.png, p.info) != PNG_INTERLACE_NONE) {
        throw DocumentFailed("the PNG picture is interlaced, which the printer would have to hold whole: save it "
                          "without interlacing");
    }
    const int width = static_cast<int>(png_get_image_width(p.png, p.info));
    const int height = static_cast<int>(png_get_image_height(p.png, p.info));
    const int channels = png_get_channels(p.png, p.info);
    // Two channels are grey with alpha and four are RGB with alpha. Alpha is the last sample of a
    // pixel, so `colours` is both the number of colour samples and the index of alpha.
    const bool alpha = channels == 2 || channels == 4;
    const int colours = alpha ? channels - 1 : channels;
    const PageSamples kind = colours == 1 ? PageSamples::Gray : PageSamples::Rgb;
    RowScaler scaler(width, height, colours, widest);
    target.begin(scaler.width(), scaler.height(), kind);
    std::vector<std::uint8_t> row(png_get_rowbytes(p.png, p.info));
    std::vector<std::uint8_t> flat(static_cast<std::size_t>(width) * static_cast<std::size_t>(colours));
    for (int y = 0; y < height; ++y) {
        if (!pngRow(p, row.data())) {
            throw DocumentFailed("the PNG picture is damaged or cut short at row " + std::to_string(y) + " of " +
                              std::to_string(height) + ": " + p.message);
        }
        const std::uint8_t* samples = row.data();
        if (alpha) {
            // On white paper first.
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* pixel = row.data() + static_cast<std::size_t>(x) * channels;
                for (int c = 0; c < colours; ++c) {
                    flat[static_cast<std::size_t>(x) * colours + c] = job::overWhite(pixel[c], pixel[colours]);
                }
            }
            samples = flat.data();
        }
        scaler.push(y, samples, target.row);
    }
    target.end();
}

// ---- Ghostscript's frames ----

namespace {

// The next white-space-separated word of a PNM header; comments skipped.
std::string headerWord(std::FILE* file) {
    std::string word;
    int c = std::fgetc(file);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = std::fgetc(file);
        }
        if (c != '#') {
            break;
        }
        while (c != EOF && c != '\n') {
            c = std::fgetc(file);
        }
    }
    // The one white-space character after the word is consumed too. PNM puts exactly one between
    // the header and the samples, so after the last header word the file stands at the first
    // sample byte. The limit of 64 characters stops binary data from being gathered as an endless
    // word.
    while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && word.size() < 64) {
        word += static_cast<char>(c);
        c = std::fgetc(file);
    }
    return word;
}

int headerNumber(std::FILE* file) {
    const std::string word = headerWord(file);
    // Nine digits at most, so the largest value, 999999999, fits an int and std::stoi cannot
    // overflow. Signs are refused along with other non-digits.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) {
        throw DocumentFailed("the rendered page has a broken header");
    }
    return std::stoi(word);
}

struct Frame {
    int width = 0;
    int height = 0;
    PageSamples samples = PageSamples::Gray;
};

// P5 gives width, height and maximum in fixed order and is grey by the default of Frame. P7 gives
// named fields in any order up to ENDHDR; at the end of the file the key is empty, which matches
// no field and throws, so a cut header cannot loop forever.
Frame frameHeader(const std::string& magic, std::FILE* file) {
    Frame f;
    int maxval = 0;
    if (magic == "P5") {
        f.width = headerNumber(file);
        f.height = headerNumber(file);
        maxval = headerNumber(file);
    } else {
        int depth = 0;
        std::string tuple;
        for (std::string key = headerWord(file); key != "ENDHDR"; key = headerWord(file)) {
            if (key == "WIDTH") f.width = headerNumber(file);
            else if (key == "HEIGHT") f.height = headerNumber(file);
            else if (key == "DEPTH") depth = headerNumber(file);
            else if (key == "MAXVAL") maxval = headerNumber(file);
            else if (key == "TUPLTYPE") tuple = headerWord(file);
            else throw DocumentFailed("the rendered page has a broken header");
        }
        if (tuple == "GRAYSCALE" && depth == 1) f.samples = PageSamples::Gray;
        else if (tuple == "RGB" && depth == 3) f.samples = PageSamples::Rgb;
        else if (tuple == "CMYK" && depth == 4) f.samples = PageSamples::Cmyk;
        else throw DocumentFailed("the rendered page has samples of kind " + tuple);
    }
    // A P7 field that never appeared is still 0 and fails here. A maximum of 255 means one byte a
    // sample, which the row size in readPnmFrames relies on.
    if (maxval != 255 || f.width < 1 || f.height < 1 || f.width > job::kMaxImageSide || f.height > job::kMaxImageSide) {
        throw DocumentFailed("the rendered page is not an 8-bit picture of a size the printer takes");
    }
    return f;
}

}  // namespace

// Frames follow one another directly, so the word after a page's last sample is the next frame's
// magic, and no word at all is the normal end. An empty stream gives 0 pages without an error,
// leaving that case to the caller.
int readPnmFrames(std::FILE* file, const PageTarget& target) {
    int pages = 0;
    for (std::string magic = headerWord(file); !magic.empty(); magic = headerWord(file)) {
        if (magic != "P5" && magic != "P7") {
            throw DocumentFailed("the rendered pages are not PGM or PAM frames");
        }
        const Frame f = frameHeader(magic, file);
        target.begin(f.width, f.height, f.samples);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(f.width) * samplesOf(f.samples));
        for (int y = 0; y < f.height; ++y) {
            if (std::fread(row.data(), 1, row.size(), file) != row.size()) {
                throw DocumentFailed("rendered page " + std::to_string(pages + 1) + " is cut short at row " +
                                  std::to_string(y));
            }
            target.row(row.data());
        }
        target.end();
        ++pages;
    }
    return pages;
}

}  // namespace ovra::printer
