/*
 * Reads a picture front to back from a file, a pipe or standard input and hands its rows out as
 * planes of ink levels, one for a plate or gray page, four for a colour page. ImageReader::open()
 * peeks at the first bytes and passes the source to the matching reader, whose constructor checks
 * the header and settles size and sample kind. readRows() then tracks the row reached and calls
 * readBlock(), which decodes rows and turns them into ink through convertRow() or convertRows().
 * Rows are taken in order, since the decoders keep their place between calls.
 */
#include "tools/joblib/ImageReader.h"

#include <png.h>
#if OVRACONV_HAVE_TIFF
#include <tiffio.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "platform/Paths.h"
#include "platform/StdioFile.h"
#include "tools/joblib/RowKernels.h"

namespace ovra::job {

namespace {

// The limit counts the two magic bytes too, since nextByte() compares it with everything consumed.
// It stops a comment or a PAM line without an end from being read on through the whole stream.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A pipe the page comes through holds this much at once: a block of rows
// passes from the writer to the reader in few switches.
constexpr std::size_t kPipeBytes = 1 << 20;
// An interleaved TIFF strip up to this size is decoded whole.
constexpr std::uint64_t kMaxWholeStripBytes = 4 << 20;

std::string describe(const std::string& name, const std::string& what) { return name + ": " + what; }

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// ---- A forward-only source of bytes ----

// A file, a pipe or standard input, read front to back. peek() looks ahead
// without consuming, so the format can be told from the first bytes even
// of a stream that cannot seek back.
class ByteSource {
public:
    // "-" means standard input, which belongs to the process: m_Own keeps the destructor from
    // closing it. For a named file the constructor leaves m_File open or throws.
    ByteSource(const std::string& name, std::function<void()> poll) : m_Poll(std::move(poll)) {
        if (name == "-") {
            m_Name = "standard input";
            m_File = platform::binaryStandardInput();
            m_Own = false;
            platform::enlargePipe(m_File, kPipeBytes);
            return;
        }
        m_Name = name;
        for (;;) {
            m_File = platform::openForReading(name);
            if (m_File != nullptr) {
                break;
            }
            // Copied at once, because the poll and the building of the message may change errno.
            const int error = errno;
            if (error == EINTR) {
                this->poll();  // a FIFO without a writer yet, cut short by a signal
                continue;
            }
            throw ImageError(describe(m_Name, std::string("cannot open: ") + std::strerror(error)));
        }
        platform::enlargePipe(m_File, kPipeBytes);
    }
    ~ByteSource() {
        if (m_Own && m_File != nullptr) {
            std::fclose(m_File);
        }
    }
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    const std::string& name() const { return m_Name; }
    // The poll may be left empty, and calling an empty std::function would throw. What the poll
    // itself throws ends the read and goes up to the caller.
    void poll() const {
        if (m_Poll) {
            m_Poll();
        }
    }

    // Up to `bytes` bytes; fewer only at the end of the data.
    std::size_t read(void* into, std::size_t bytes) {
        // Bytes left from a peek go out first and the file supplies the rest, so the caller sees
        // one unbroken stream. After peek(8) and a read of 2, six bytes are left in m_Peeked; a
        // read of 10 then takes those six and four more from the file.
        auto* out = static_cast<std::uint8_t*>(into);
        std::size_t done = 0;
        if (m_PeekAt < m_Peeked.size()) {
            done = std::min(bytes, m_Peeked.size() - m_PeekAt);
            std::memcpy(out, m_Peeked.data() + m_PeekAt, done);
            m_PeekAt += done;
        }
        done += readFile(out + done, bytes - done);
        // Peeked bytes are counted when they are handed out, not when they leave the file.
        // seekableFile() relies on this: after the peek in open() the count is still 0.
        m_Consumed += done;
        return done;
    }

    // -1 marks the end of the data, apart from the byte values 0 to 255; the header loops test for
    // it with c >= 0.
    int get() {
        std::uint8_t byte = 0;
        return read(&byte, 1) == 1 ? byte : -1;
    }

    // The next `bytes` bytes (fewer at the end of the data), not consumed.
    const std::vector<std::uint8_t>& peek(std::size_t bytes) {
        // Drops the bytes already handed out, so that index 0 of the result is the next unread
        // byte. The result is the buffer itself, which a later peek() changes, so a caller takes
        // what it needs from it first.
        if (m_PeekAt > 0) {
            m_Peeked.erase(m_Peeked.begin(), m_Peeked.begin() + static_cast<std::ptrdiff_t>(m_PeekAt));
            m_PeekAt = 0;
        }
        const std::size_t have = m_Peeked.size();
        if (have < bytes) {
            // Grown to the full request, then cut to what arrived, so that size() tells how much
            // data there is: peek(8) on a file of 5 bytes returns 5.
            m_Peeked.resize(bytes);
            m_Peeked.resize(have + readFile(m_Peeked.data() + have, bytes - have));
        }
        return m_Peeked;
    }

    std::uint64_t consumed() const { return m_Consumed; }

    // The file itself, positioned at its start, when it can seek: a TIFF is
    // then read in place. Nothing for a pipe.
    std::FILE* seekableFile() {
        // Once bytes were handed out, a rewind would give them a second time, so it is refused.
        // Where the seek fails, the peeked bytes are kept and the stream can still be read whole
        // through read(). Where it succeeds they are dropped, since the file gives them again from
        // its start.
        if (m_Consumed != 0 || std::fseek(m_File, 0, SEEK_SET) != 0) {
            return nullptr;
        }
        m_Peeked.clear();
        m_PeekAt = 0;
        return m_File;
    }

private:
    std::size_t readFile(std::uint8_t* out, std::size_t bytes) {
        // A short count from fread() is either the end of the data or an error. What was read
        // before an interruption stays counted in `done`, so the next turn goes on behind it. The
        // error flag has to be cleared first, or the next short count would pass for a failure
        // again.
        std::size_t done = 0;
        while (done < bytes) {
            done += std::fread(out + done, 1, bytes - done, m_File);
            if (done == bytes || !std::ferror(m_File)) {
                break;
            }
            const int error = errno;
            std::clearerr(m_File);
            if (error == EINTR) {
                poll();
                continue;
            }
            throw ImageError(describe(m_Name, std::string("cannot read: ") + std::strerror(error)));
        }
        return done;
    }

    std::string m_Name;
    std::FILE* m_File = nullptr;
    bool m_Own = true;
    std::function<void()> m_Poll;
    std::vector<std::uint8_t> m_Peeked;
    std::size_t m_PeekAt = 0;
    std::uint64_t m_Consumed = 0;
};

// Reading goes in blocks of about this many bytes of samples: large enough
// for one read to fetch a block from a file or a pipe at memory speed, small
// enough to stay in the caches while it is split into plates.
constexpr std::size_t kBlockBytes = 1 << 20;

// Rows of `rowBytes` each in one block.
int blockRows(std::size_t rowBytes) {
    // For RGB rows 5000 pixels wide, 1048576 / 15000 gives 69 rows. A row longer than the block
    // gives 0, which is raised to 1: the callers' loops step by this number and would stand still
    // with 0. Very narrow pictures stop at 65536 rows.
    return static_cast<int>(std::clamp<std::size_t>(kBlockBytes / std::max<std::size_t>(rowBytes, 1), 1, 1 << 16));
}

// Plane rows `offset` rows on from `planes`.
std::vector<std::uint8_t*> advanced(std::uint8_t* const* planes, std::size_t count, std::size_t offset) {
    // The pointers are copied, so the caller's own stay at the first row of its request while
    // later blocks are written further down.
    std::vector<std::uint8_t*> moved(planes, planes + count);
    for (std::uint8_t*& p : moved) {
        p += offset;
    }
    return moved;
}

// ---- Netpbm: P5, P6 and P7 ----

class NetpbmReader : public ImageReader {
public:
    // open() has seen 'P' and a digit, so two bytes are there to look at. The digit is copied
    // before the bytes are consumed, and the header functions go on from the third byte.
    NetpbmReader(std::unique_ptr<ByteSource> source, ImageUse use) : m_Source(std::move(source)) {
        m_Info.name = m_Source->name();
        const std::vector<std::uint8_t>& magic = m_Source->peek(2);
        const char type = static_cast<char>(magic[1]);
        m_Source->read(m_Magic, 2);
        if (type == '7') {
            readPamHeader(use);
        } else {
            readPnmHeader(type, use);
        }
        const std::size_t rowBytes =
            static_cast<std::size_t>(m_Info.width) * static_cast<std::size_t>(samplesPerPixel(m_Info.kind));
        // Rows of several samples pass through m_Block before they are split, so that block is
        // counted. One-sample rows packed without gaps are read straight into their plane.
        if (samplesPerPixel(m_Info.kind) > 1) {
            m_Info.readerBytes = static_cast<std::uint64_t>(blockRows(rowBytes)) * rowBytes;
        }
    }

protected:
    void readBlock(int first, int count, std::uint8_t* const* planes, std::size_t stride) override {
        const int channels = samplesPerPixel(m_Info.kind);
        const std::size_t width = static_cast<std::size_t>(m_Info.width);
        const std::size_t rowBytes = width * static_cast<std::size_t>(channels);
        const int rows = blockRows(rowBytes);
        for (int done = 0; done < count; done += rows) {
            // The last step takes what is left: 150 rows in blocks of 69 go as 69, 69 and 12. The
            // poll after each block lets an interruption take effect without waiting for the whole
            // request.
            const int n = std::min(rows, count - done);
            std::vector<std::uint8_t*> at = advanced(planes, static_cast<std::size_t>(m_Info.plates()),
                                                     static_cast<std::size_t>(done) * stride);
            if (channels == 1 && stride == width) {
                // One-sample rows that lie one after the other go straight
                // into their plane, and are turned into ink in place.
                readExactly(at[0], static_cast<std::size_t>(n) * rowBytes, first + done, rowBytes);
                convertRows(m_Info.kind, at[0], m_Info.width, n, at.data(), stride);
            } else {
                m_Block.resize(static_cast<std::size_t>(n) * rowBytes);
                readExactly(m_Block.data(), m_Block.size(), first + done, rowBytes);
                convertRows(m_Info.kind, m_Block.data(), m_Info.width, n, at.data(), stride);
            }
            m_Source->poll();
        }
    }

private:
    [[noreturn]] void broken(const std::string& what) const { throw ImageError(describe(m_Info.name, what)); }

    int nextByte() {
        if (m_Source->consumed() > kMaxHeaderBytes) {
            broken("the header runs past " + std::to_string(kMaxHeaderBytes) + " bytes");
        }
        return m_Source->get();
    }

    // A header number of P5 and P6: white space and '#' comments before it.
    std::uint64_t pnmNumber(const char* what) {
        // White space and comments may alternate, so after a comment the loop goes back to
        // skipping blanks. The end of the data sets c to -1, which ends the inner loops and leads
        // to the "no width" kind of message. Testing c >= 0 first also keeps isspace() and
        // isdigit() within the values they accept.
        int c = nextByte();
        for (;;) {
            while (c >= 0 && std::isspace(c)) {
                c = nextByte();
            }
            if (c != '#') {
                break;
            }
            while (c >= 0 && c != '\n') {
                c = nextByte();
            }
        }
        if (c < 0 || !std::isdigit(c)) {
            broken(std::string("broken header: no ") + what);
        }
        std::uint64_t value = 0;
        while (c >= 0 && std::isdigit(c)) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so the value is at most 4294967295 before the next
            // multiplication by ten, and the 64-bit sum cannot overflow however many digits
            // follow.
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                broken(std::string("broken header: the ") + what + " is out of range");
            }
            c = nextByte();
        }
        // The byte that ended the number is already consumed. It is kept for readPnmHeader(),
        // which has to know what stood between the maxval and the pixels.
        m_After = c;
        return value;
    }

    void checkSize(std::uint64_t width, std::uint64_t height) {
        // Compared while still 64 bits wide, so the casts to int below cannot cut anything off.
        // The test for 0 also catches a PAM header without a WIDTH or HEIGHT line.
        if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
            broken("has no usable size (" + std::to_string(width) + " x " + std::to_string(height) +
                   "; each side 1 to " + std::to_string(kMaxImageSide) + ")");
        }
        m_Info.width = static_cast<int>(width);
        m_Info.height = static_cast<int>(height);
    }

    void readPnmHeader(char type, ImageUse use) {
        const std::uint64_t width = pnmNumber("width");
        const std::uint64_t height = pnmNumber("height");
        const std::uint64_t maxval = pnmNumber("maxval");
        // One white space byte parts the header from the pixels, and pnmNumber() has consumed it.
        // No more may be skipped here: a first pixel of value 10 or 32 looks like white space too,
        // and losing it would shift the whole picture.
        if (m_After < 0 || !std::isspace(m_After)) {
            broken("broken header: no white space before the pixels");
        }
        const bool gray = type == '5';
        m_Info.format = gray ? "PGM" : "PPM";
        if (maxval != 255) {
            broken("has maxval " + std::to_string(maxval) + "; " +
                   (use == ImageUse::Plate ? "a plate is an 8-bit grayscale image (maxval 255)"
                                           : "a page has 8-bit samples (maxval 255)"));
        }
        if (use == ImageUse::Plate && !gray) {
            broken("is a colour PPM; a plate is an 8-bit grayscale image");
        }
        checkSize(width, height);
        // The same P5 bytes mean opposite things in the two uses. In a plate 255 is full ink and
        // is copied as it is; in a gray page 255 is white, which convertRow() turns into ink level
        // 0.
        m_Info.kind = use == ImageUse::Plate ? SampleKind::InkLevel : gray ? SampleKind::Gray : SampleKind::Rgb;
    }

    // PAM: "KEY value" lines up to ENDHDR; '#' lines are comments.
    void readPamHeader(ImageUse use) {
        if (use == ImageUse::Plate) {
            broken("is neither a PNG nor a binary PGM (P5) image");
        }
        m_Info.format = "PAM";
        // The header lines may come in any order, so they are judged after ENDHDR. A missing line
        // leaves its 0 here and fails there: DEPTH 0 fits no tuple type, MAXVAL 0 is not 255, and
        // a side of 0 stops in checkSize(). If a number is given twice, the last one counts.
        std::uint64_t width = 0, height = 0, depth = 0, maxval = 0;
        std::string tupleType;
        bool ended = false;
        while (!ended) {
            std::string line;
            int c = nextByte();
            while (c >= 0 && c != '\n') {
                line += static_cast<char>(c);
                c = nextByte();
            }
            if (c < 0) {
                broken("broken header: it ends without ENDHDR");
            }
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#') {
                continue;
            }
            // Lines that end in a carriage return work as well: "WIDTH 640\r" gives the key WIDTH
            // and the value 640. After "ENDHDR\r" the value is the carriage return alone;
            // find_last_not_of() then returns npos, npos + 1 wraps to 0, and the erase leaves an
            // empty value.
            const auto keyEnd = line.find_first_of(" \t\r", first);
            const std::string key = line.substr(first, keyEnd - first);
            std::string value;
            if (keyEnd != std::string::npos) {
                const auto valueStart = line.find_first_not_of(" \t", keyEnd);
                if (valueStart != std::string::npos) {
                    value = line.substr(valueStart);
                    value.erase(value.find_last_not_of(" \t\r") + 1);
                }
            }
            auto number = [&](std::uint64_t& into) {
                const auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
                // Nine digits reach 999999999 at most, so std::stoull() cannot run out of range.
                // The digit test refuses a sign or trailing letters, which std::stoull() would let
                // pass.
                if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), digit)) {
                    broken("broken header: " + key + " \"" + value + "\" is not a number");
                }
                into = std::stoull(value);
            };
            if (key == "ENDHDR") {
                ended = true;
            } else if (key == "WIDTH") {
                number(width);
            } else if (key == "HEIGHT") {
                number(height);
            } else if (key == "DEPTH") {
                number(depth);
            } else if (key == "MAXVAL") {
                number(maxval);
            } else if (key == "TUPLTYPE") {
                // Repeated TUPLTYPE lines add up to one text, joined by blanks, and that whole
                // text is what the table below is searched for.
                tupleType += (tupleType.empty() ? "" : " ") + value;
            } else {
                broken("broken header: unknown line \"" + line.substr(0, 40) + "\"");
            }
        }
        const struct {
            const char* name;
            std::uint64_t depth;
            SampleKind kind;
        } kTypes[] = {{"CMYK", 4, SampleKind::Cmyk},
                      {"GRAYSCALE", 1, SampleKind::Gray},
                      {"GRAYSCALE_ALPHA", 2, SampleKind::GrayAlpha},
                      {"RGB", 3, SampleKind::Rgb},
                      {"RGB_ALPHA", 4, SampleKind::Rgba}};
        // The tuple type picks the sample kind, because the depth alone cannot: four samples are
        // CMYK or RGB_ALPHA. The depth then has to agree with it, since samplesPerPixel() of the
        // kind sets the length of a row and a wrong length would shift the rows from the second
        // on.
        const auto type = std::find_if(std::begin(kTypes), std::end(kTypes),
                                       [&](const auto& t) { return tupleType == t.name; });
        if (type == std::end(kTypes)) {
            broken("has TUPLTYPE \"" + tupleType +
                   "\"; a page is CMYK, GRAYSCALE or RGB (or GRAYSCALE_ALPHA, RGB_ALPHA)");
        }
        if (depth != type->depth) {
            broken("has DEPTH " + std::to_string(depth) + ", but TUPLTYPE " + type->name + " has " +
                   std::to_string(type->depth) + " samples per pixel");
        }
        if (maxval != 255) {
            broken("has MAXVAL " + std::to_string(maxval) + (maxval > 255 ? " (16-bit samples)" : "") +
                   "; a page has 8-bit samples (MAXVAL 255)");
        }
        checkSize(width, height);
        m_Info.format += std::string(" ") + type->name;
        m_Info.kind = type->kind;
    }

    // Reads all `bytes` bytes of the rows from `row` on, or says in which
    // row the data ended.
    void readExactly(std::uint8_t* into, std::size_t bytes, int row, std::size_t rowBytes) {
        // Whole rows that did arrive move the reported row on. With 300 bytes to a row, a block
        // that starts at row 10 and ends after 650 bytes was cut off in row 12, counted from 0.
        const std::size_t got = m_Source->read(into, bytes);
        if (got != bytes) {
            broken("ends before its " + sizeText(m_Info.width, m_Info.height) + " pixels (truncated in row " +
                   std::to_string(row + static_cast<int>(got / rowBytes)) + ")");
        }
    }

    std::unique_ptr<ByteSource> m_Source;
    std::uint8_t m_Magic[2] = {};
    int m_After = -1;
    std::vector<std::uint8_t> m_Block;
};

// ---- PNG ----

// libpng reports failures by a long jump: every step that may jump lives in
// a function of its own whose locals are plain values, and what went wrong
// is kept in `message` (or, for a failure of the source itself, `caught`).
struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngHandles() = default;
    PngHandles(const PngHandles&) = delete;
    PngHandles& operator=(const PngHandles&) = delete;
    // As a complete member this is destroyed even when the constructor of PngReader throws, a case
    // in which the destructor of PngReader itself would not run. Either pointer may be null if its
    // creation failed.
    ~PngHandles() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
};

// The jump target set by setjmp() lies in a stack frame that is gone once its function returns. A
// libpng call that can fail therefore belongs in one of the small bool functions below, which set
// the target anew. They return false after a jump, and the caller turns that into an exception
// through fail().
class PngReader : public ImageReader {
public:
    // The order of steps matters. Colour type and depth are read before the transforms, so the
    // checks and messages speak of what the file holds; channels and row bytes are read after
    // them, so they describe the rows that will be delivered.
    PngReader(std::unique_ptr<ByteSource> source, ImageUse use) : m_Source(std::move(source)) {
        m_Info.name = m_Source->name();
        m_Info.format = "PNG";
        m_Handles.png =
            png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::onError, &PngReader::onWarning);
        m_Handles.info = m_Handles.png != nullptr ? png_create_info_struct(m_Handles.png) : nullptr;
        m_Png = m_Handles.png;
        m_PngInfo = m_Handles.info;
        if (m_PngInfo == nullptr) {
            throw ImageError(describe(m_Info.name, "cannot set up the PNG reader"));
        }
        if (!readHeader()) {
            fail("not a readable PNG: ");
        }
        const png_uint_32 width = png_get_image_width(m_Png, m_PngInfo);
        const png_uint_32 height = png_get_image_height(m_Png, m_PngInfo);
        const int colourType = png_get_color_type(m_Png, m_PngInfo);
        const int depth = png_get_bit_depth(m_Png, m_PngInfo);
        const char* kind = colourType == PNG_COLOR_TYPE_GRAY         ? "grayscale"
                           : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? "grayscale with alpha"
                           : colourType == PNG_COLOR_TYPE_PALETTE    ? "palette"
                           : colourType == PNG_COLOR_TYPE_RGB        ? "RGB"
                                                                     : "RGBA";
        if (use == ImageUse::Plate && (colourType != PNG_COLOR_TYPE_GRAY || depth != 8)) {
            throw ImageError(describe(m_Info.name, "is " + std::string(kind) + " at " + std::to_string(depth) +
                                                       " bits per sample; a plate is an 8-bit grayscale image"));
        }
        if (depth == 16) {
            throw ImageError(describe(m_Info.name, "is " + std::string(kind) +
                                                       " at 16 bits per sample; a page has 8-bit samples"));
        }
        if (width > kMaxImageSide || height > kMaxImageSide) {
            throw ImageError(describe(m_Info.name, "is too large (" + std::to_string(width) + " x " +
                                                       std::to_string(height) + "; each side at most " +
                                                       std::to_string(kMaxImageSide) + ")"));
        }
        m_Info.width = static_cast<int>(width);
        m_Info.height = static_cast<int>(height);
        // Set before setUpTransforms(), which looks at it to ask for interlace handling.
        m_Interlaced = png_get_interlace_type(m_Png, m_PngInfo) != PNG_INTERLACE_NONE;
        if (!setUpTransforms(use)) {
            fail("broken PNG: ");
        }
        // Counted after the transforms: on a page, a palette gives 3 channels, or 4 with
        // transparency, and a gray picture with a transparent level gives 2.
        const int channels = png_get_channels(m_Png, m_PngInfo);
        m_Info.kind = use == ImageUse::Plate ? SampleKind::InkLevel
                      : channels == 1        ? SampleKind::Gray
                      : channels == 2        ? SampleKind::GrayAlpha
                      : channels == 3        ? SampleKind::Rgb
                                             : SampleKind::Rgba;
        m_Info.format += std::string(" ") + kind;
        // libpng writes rows of its own length into buffers that are laid out by width and sample
        // kind. If the two differed, a row would run into the next one or leave a gap.
        if (png_get_rowbytes(m_Png, m_PngInfo) !=
            std::size_t{width} * static_cast<std::size_t>(samplesPerPixel(m_Info.kind))) {
            throw ImageError(describe(m_Info.name, "broken PNG: its rows are not as wide as its header says"));
        }
        if (m_Interlaced) {
            m_Info.format += ", interlaced";
            m_Info.readerBytes = std::uint64_t{width} * height * static_cast<std::uint64_t>(channels);
        } else {
            const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(channels);
            m_Info.readerBytes = static_cast<std::uint64_t>(blockRows(rowBytes)) * rowBytes;
        }
    }

protected:
    void readBlock(int first, int count, std::uint8_t* const* planes, std::size_t stride) override {
        const std::size_t rowBytes =
            static_cast<std::size_t>(m_Info.width) * static_cast<std::size_t>(samplesPerPixel(m_Info.kind));
        if (m_Interlaced) {
            if (m_All.empty()) {
                // The passes of an interlaced picture fill rows all over it:
                // it is read whole at the first rows asked for, then handed
                // on row by row.
                m_All.resize(rowBytes * static_cast<std::size_t>(m_Info.height));
                // This table is built here and not in readImage(), because a long jump leaves a
                // function without running destructors and a vector there would not be freed.
                std::vector<png_bytep> rows(static_cast<std::size_t>(m_Info.height));
                for (std::size_t y = 0; y < rows.size(); ++y) {
                    rows[y] = m_All.data() + y * rowBytes;
                }
                if (!readImage(rows.data())) {
                    fail("broken PNG: ");
                }
            }
            convertRows(m_Info.kind, m_All.data() + static_cast<std::size_t>(first) * rowBytes, m_Info.width, count,
                        planes, stride);
        } else {
            // Rows are decoded one by one into a block, which is then split
            // into the plates at once.
            const int rows = blockRows(rowBytes);
            for (int done = 0; done < count; done += rows) {
                const int n = std::min(rows, count - done);
                m_Block.resize(static_cast<std::size_t>(n) * rowBytes);
                for (int r = 0; r < n; ++r) {
                    if (!readRow(m_Block.data() + static_cast<std::size_t>(r) * rowBytes)) {
                        fail("broken PNG (in row " + std::to_string(first + done + r) + " of " +
                             std::to_string(m_Info.height) + "): ");
                    }
                }
                const std::vector<std::uint8_t*> at = advanced(planes, static_cast<std::size_t>(m_Info.plates()),
                                                               static_cast<std::size_t>(done) * stride);
                convertRows(m_Info.kind, m_Block.data(), m_Info.width, n, at.data(), stride);
                m_Source->poll();
            }
        }
        // After the last row, what follows the pixel data is read too, so a file damaged or cut
        // off there is reported and does not pass for a whole one. readRows() hands out each row
        // once, so this happens once, and a caller that stops earlier does not reach it.
        if (first + count == m_Info.height && !readEnd()) {
            fail("broken PNG: ");
        }
    }

private:
    static void onError(png_structp png, png_const_charp text) {
        // libpng does not expect its error function to return, so it ends in the jump to the
        // function that is running. The text is copied first, cut to the 255 characters that fit,
        // for fail() to use after the jump.
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        std::snprintf(self->m_Message, sizeof self->m_Message, "%s", text);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    static void onRead(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
        std::size_t got = 0;
        try {
            got = self->m_Source->read(data, length);
        } catch (...) {
            self->m_Caught = std::current_exception();
            png_error(png, "the read was stopped");
        }
        // A read function has no way to tell libpng that fewer bytes came, so a short count has to
        // be raised as an error. Otherwise the unfilled part of the buffer would be decoded.
        if (got != length) {
            png_error(png, "the data ends early");
        }
    }

    [[noreturn]] void fail(const std::string& what) {
        // An exception kept by onRead() comes first, because it is the cause: an interruption
        // thrown by the poll reaches the caller as itself, not as an ImageError about a broken
        // picture.
        if (m_Caught) {
            std::rethrow_exception(m_Caught);
        }
        throw ImageError(describe(m_Info.name, what + m_Message));
    }

    bool readHeader() {
        if (setjmp(png_jmpbuf(m_Png))) {
            return false;
        }
        png_set_read_fn(m_Png, this, &PngReader::onRead);
        // With these limits libpng refuses a larger picture while it reads the header.
        png_set_user_limits(m_Png, kMaxImageSide, kMaxImageSide);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
        // A fuzzer's changes would all fail the checksums before they reach
        // the reader's own code.
        png_set_crc_action(m_Png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
        png_set_option(m_Png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
#endif
        png_read_info(m_Png, m_PngInfo);
        return true;
    }

    bool setUpTransforms(ImageUse use) {
        if (setjmp(png_jmpbuf(m_Png))) {
            return false;
        }
        // The transforms bring each layout still allowed to 8 bits per sample: palette entries
        // become RGB, and gray of 1, 2 or 4 bits is scaled up, so that the level 15 of 4 bits
        // becomes 255. png_read_update_info() has to come last, since it works the requests into
        // the info that the constructor reads next.
        const int colourType = png_get_color_type(m_Png, m_PngInfo);
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_palette_to_rgb(m_Png);
        }
        if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(m_Png, m_PngInfo) < 8) {
            png_set_expand_gray_1_2_4_to_8(m_Png);
        }
        // A plate's value is its ink level, whatever the file says of
        // transparency; a page lies on white paper where it is transparent.
        if (use == ImageUse::Page && png_get_valid(m_Png, m_PngInfo, PNG_INFO_tRNS) != 0) {
            png_set_tRNS_to_alpha(m_Png);
        }
        if (m_Interlaced) {
            png_set_interlace_handling(m_Png);
        }
        png_read_update_info(m_Png, m_PngInfo);
        return true;
    }

    bool readRow(png_bytep row) {
        if (setjmp(png_jmpbuf(m_Png))) {
            return false;
        }
        png_read_row(m_Png, row, nullptr);
        return true;
    }

    bool readImage(png_bytepp rows) {
        if (setjmp(png_jmpbuf(m_Png))) {
            return false;
        }
        png_read_image(m_Png, rows);
        return true;
    }

    bool readEnd() {
        if (setjmp(png_jmpbuf(m_Png))) {
            return false;
        }
        png_read_end(m_Png, nullptr);
        return true;
    }

    std::unique_ptr<ByteSource> m_Source;
    PngHandles m_Handles;
    png_structp m_Png = nullptr;
    png_infop m_PngInfo = nullptr;
    bool m_Interlaced = false;
    std::vector<std::uint8_t> m_Block;
    std::vector<std::uint8_t> m_All;  // an interlaced picture, whole
    char m_Message[256] = {};
    std::exception_ptr m_Caught;
};

// ---- TIFF ----

#if OVRACONV_HAVE_TIFF

// libtiff reports through process-wide handlers; the reader keeps the last
// error of its own thread. (In plain characters: a thread_local object with
// a destructor is not safe with MinGW-w64, see Scratch.h.)
thread_local char t_TiffError[640];

// The message stays until the next error or until clearTiffError(), so it is cleared before a
// decoding step whose failure is to be explained by it. Parts too long for the buffers are cut
// off.
void onTiffError(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    if (module != nullptr && *module != '\0') {
        std::snprintf(t_TiffError, sizeof t_TiffError, "%s: %s", module, text);
    } else {
        std::snprintf(t_TiffError, sizeof t_TiffError, "%s", text);
    }
}
void clearTiffError() { t_TiffError[0] = '\0'; }
void onTiffWarning(const char*, const char*, va_list) {}

// Where libtiff reads from: the file itself when it can seek, otherwise the
// whole stream held in memory.
struct TiffInput {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
};

tmsize_t tiffRead(thandle_t handle, void* into, tmsize_t size) {
    auto* in = static_cast<TiffInput*>(handle);
    if (size <= 0) {
        return 0;
    }
    if (in->file != nullptr) {
        return static_cast<tmsize_t>(std::fread(into, 1, static_cast<std::size_t>(size), in->file));
    }
    // A seek in memory may put `at` behind the end. Then nothing is left to read, where a plain
    // unsigned subtraction would wrap to a huge count.
    const std::uint64_t left = in->at < in->bytes.size() ? in->bytes.size() - in->at : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    std::memcpy(into, in->bytes.data() + in->at, n);
    in->at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<TiffInput*>(handle);
    // std::fseek() takes a long, which has 32 bits on Windows. A larger offset is refused with -1,
    // since a cast would cut it down to some other place in the file.
    if (in->file != nullptr) {
        if (offset > static_cast<toff_t>(std::numeric_limits<long>::max()) ||
            std::fseek(in->file, static_cast<long>(offset), whence) != 0) {
            return static_cast<toff_t>(-1);
        }
        return static_cast<toff_t>(std::ftell(in->file));
    }
    const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->at : in->bytes.size();
    in->at = base + offset;
    return in->at;
}
// The stream stays open here: ByteSource owns it and closes it.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) {
    auto* in = static_cast<TiffInput*>(handle);
    if (in->file != nullptr) {
        // The position is put back afterwards, because the next tiffRead() goes on from wherever
        // the stream stands.
        const long now = std::ftell(in->file);
        std::fseek(in->file, 0, SEEK_END);
        const long end = std::ftell(in->file);
        std::fseek(in->file, now, SEEK_SET);
        return static_cast<toff_t>(end);
    }
    return in->bytes.size();
}
// The answer 0 says that there is no mapping, so libtiff fetches its data through tiffRead().
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

class TiffReader : public ImageReader {
public:
    // The directory and the strips of a TIFF may lie anywhere in it, so libtiff needs to seek: a
    // file is read in place, and a stream is collected in memory first. The handlers are set
    // before the open, so that its errors reach t_TiffError too. They are process-wide, and other
    // uses of libtiff in this process would report through them as well.
    TiffReader(std::unique_ptr<ByteSource> source, const ReadOptions& options) : m_Source(std::move(source)) {
        m_Info.name = m_Source->name();
        m_Info.format = "TIFF";
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
        m_Input.file = m_Source->seekableFile();
        if (m_Input.file == nullptr) {
            holdStream(options.streamLimit);
        }
        clearTiffError();
        m_Handle.reset(TIFFClientOpen(m_Info.name.c_str(), "rm", &m_Input, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                      tiffSize, tiffMap, tiffUnmap));
        m_Tiff = m_Handle.get();
        if (m_Tiff == nullptr) {
            broken("not a readable TIFF: " + std::string(t_TiffError));
        }
        inspect();
    }
protected:
    // Rows come from bands that libtiff decodes at once: a row of tiles, a
    // strip (of every sample, when the samples lie in planes of their own),
    // or a single scan line.
    void readBlock(int first, int count, std::uint8_t* const* planes, std::size_t stride) override {
        const std::size_t plates = static_cast<std::size_t>(m_Info.plates());
        std::vector<std::uint8_t> samples = rowSamples();
        for (int r = 0; r < count; ++r) {
            const int y = first + r;
            // Both fields start at 0, so row 0 loads the first band. The band outlives the call:
            // if 10 rows are asked for and the strip has 64, the other 54 wait for the next
            // request. Rows above m_BandTop cannot be had again, which suits readRows(), as it
            // moves forward only.
            if (y >= m_BandTop + m_BandRows) {
                loadBand(y);
                m_Source->poll();
            }
            const std::vector<std::uint8_t*> at =
                advanced(planes, plates, static_cast<std::size_t>(r) * stride);
            deliver(m_Band.data() + static_cast<std::size_t>(y - m_BandTop) * m_BandStride, at.data(), samples);
        }
    }

private:
    [[noreturn]] void broken(const std::string& what) const { throw ImageError(describe(m_Info.name, what)); }
    [[noreturn]] void brokenAt(int row) const {
        broken("broken TIFF (in row " + std::to_string(row) + " of " + std::to_string(m_Info.height) + "): " +
               (t_TiffError[0] == '\0' ? std::string("the data ends early") : std::string(t_TiffError)));
    }

    // Reading through the source brings the peeked bytes back in front. The limit is tested after
    // each chunk, so memory can pass it by up to 64 KiB before the error. A chunk that is not full
    // marks the end of the data.
    void holdStream(std::uint64_t limit) {
        std::uint8_t chunk[1 << 16];
        for (;;) {
            const std::size_t got = m_Source->read(chunk, sizeof chunk);
            m_Input.bytes.insert(m_Input.bytes.end(), chunk, chunk + got);
            if (m_Input.bytes.size() > limit) {
                broken("a TIFF from a pipe is held whole before it is read, and this one passes the " +
                       std::to_string(limit) + " bytes the job's memory allows");
            }
            if (got < sizeof chunk) {
                break;
            }
        }
        m_Info.readerBytes += m_Input.bytes.size();
    }

    void inspect() {
        // The two sizes start at 0, so a file without these tags is refused by the size check
        // below.
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, inkSet = INKSET_CMYK;
        std::uint16_t extraCount = 0;
        std::uint16_t* extraTypes = nullptr;
        TIFFGetField(m_Tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(m_Tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
        if (TIFFGetField(m_Tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 0) {
            broken("a TIFF without a photometric interpretation");
        }
        TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_INKSET, &inkSet);
        if (bits != 8) {
            broken("has " + std::to_string(bits) + " bits per sample; a page has 8-bit samples");
        }
        // Extra samples lie behind the colours: 5 samples with 1 extra leave 4 colours. The first
        // extra counts as alpha if its type says so; one of another type is stepped over in
        // deliver().
        const int colours = static_cast<int>(samples) - static_cast<int>(extraCount);
        const bool alpha = extraCount > 0 && extraTypes != nullptr &&
                           (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
        m_Associated = alpha && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        switch (photometric) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE:
                wantColours(colours, 1, "grayscale");
                m_Info.kind = alpha ? SampleKind::GrayAlpha : SampleKind::Gray;
                m_Info.format += photometric == PHOTOMETRIC_MINISWHITE ? " grayscale (0 = white)" : " grayscale";
                m_WhiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
                break;
            case PHOTOMETRIC_YCBCR:
                if (TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_COMPRESSION, &m_Compression) != 0 &&
                    m_Compression == COMPRESSION_JPEG) {
                    // libtiff turns JPEG's YCbCr into RGB itself.
                    TIFFSetField(m_Tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                } else {
                    broken("is YCbCr without JPEG compression; a page is CMYK, grayscale or RGB");
                }
                [[fallthrough]];
            case PHOTOMETRIC_RGB:
                wantColours(colours, 3, "RGB");
                m_Info.kind = alpha ? SampleKind::Rgba : SampleKind::Rgb;
                m_Info.format += alpha ? " RGBA" : " RGB";
                break;
            case PHOTOMETRIC_SEPARATED:
                // A file that names no ink set counts as CMYK by libtiff's default, so the number
                // of inks is checked as well.
                if (inkSet != INKSET_CMYK || colours != 4) {
                    broken("is separated into " + std::to_string(colours) +
                           " inks that are not CMYK; a separated page has the four inks C, M, Y, K");
                }
                m_Info.kind = SampleKind::Cmyk;
                m_Info.format += " separated (CMYK)";
                m_CmykAlpha = alpha;
                break;
            default:
                broken("has photometric interpretation " + std::to_string(photometric) +
                       " (palette, Lab or another); a page is CMYK, grayscale or RGB");
        }
        if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
            broken("has no usable size (" + std::to_string(width) + " x " + std::to_string(height) +
                   "; each side 1 to " + std::to_string(kMaxImageSide) + ")");
        }
        m_Info.width = static_cast<int>(width);
        m_Info.height = static_cast<int>(height);
        m_Samples = samples;
        // With one sample per pixel, separate planes and interleaved samples are the same bytes,
        // so such a file takes the simpler path.
        m_Separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
        // The rows libtiff decodes at once, all samples of them.
        std::uint64_t bandRows = 1;
        if (TIFFIsTiled(m_Tiff) != 0) {
            std::uint32_t tileLength = 0;
            TIFFGetField(m_Tiff, TIFFTAG_TILELENGTH, &tileLength);
            bandRows = tileLength;
        } else {
            std::uint32_t rowsPerStrip = height;
            TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            // A file may be one single strip and give no row count, or one beyond its height; the
            // clamp brings that down to the height, and 0 up to 1. It needs a height of at least
            // 1, which the size check above has made sure of.
            const std::uint64_t stripRows = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
            // Interleaved strips are decoded whole when they are small (most
            // are: writers keep them to some kilobytes), else scan line by
            // scan line; planar strips are always decoded whole.
            m_WholeStrips = m_Separate || (photometric != PHOTOMETRIC_YCBCR &&
                                           stripRows * width * samples <= kMaxWholeStripBytes);
            // A page of 4 samples, 5000 pixels wide, has 20000 bytes to a row. Strips of 128 rows
            // take 2560000 bytes and are decoded whole; strips of 1000 rows take 20000000, more
            // than the 4194304 allowed, so the band is then a single scan line.
            bandRows = m_WholeStrips ? stripRows : 1;
        }
        // Separate planes count twice, because the same rows are held in m_Planar as decoded and
        // in m_Band interleaved. It is added to what holdStream() may have counted already.
        m_Info.readerBytes += bandRows * width * samples * (m_Separate ? 2 : 1);
    }

    void wantColours(int colours, int wanted, const char* what) {
        if (colours != wanted) {
            broken("is " + std::string(what) + " with " + std::to_string(colours) + " colour samples per pixel");
        }
    }

    // One decoded row, its samples interleaved as stored, to the planes.
    void deliver(const std::uint8_t* stored, std::uint8_t* const* planes, std::vector<std::uint8_t>& samples) {
        const int width = m_Info.width;
        const int wanted = samplesPerPixel(m_Info.kind);
        // The sample count can be higher than wanted when the file carries extra samples that are
        // not alpha. Such rows take the loop below, which leaves those samples out.
        if (m_Samples == wanted && !m_CmykAlpha && !m_WhiteIsZero && !m_Associated) {
            // Stored as the split takes them.
            convertRow(m_Info.kind, stored, width, planes);
            return;
        }
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* in = stored + static_cast<std::size_t>(x) * m_Samples;
            std::uint8_t* out = samples.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(wanted);
            if (m_Info.kind == SampleKind::Cmyk) {
                const int a = m_CmykAlpha ? in[4] : 255;
                for (int c = 0; c < 4; ++c) {
                    out[c] = m_CmykAlpha ? static_cast<std::uint8_t>((in[c] * a + 127) / 255) : in[c];
                }
                continue;
            }
            // The alpha sample comes directly behind the colours, so the number of colours is also
            // its index.
            const int colours = wanted - (m_Info.kind == SampleKind::GrayAlpha || m_Info.kind == SampleKind::Rgba);
            const int a = colours < wanted ? in[colours] : 255;
            for (int c = 0; c < colours; ++c) {
                // Brought to the common sense, where 0 is black, so that convertRow() needs one
                // rule for gray: a stored 0 for paper becomes 255 here and ink level 0 there.
                int v = m_WhiteIsZero ? 255 - in[c] : in[c];
                // A stored 64 under alpha 128 gives (64 * 255 + 64) / 128 = 128. A sample greater
                // than its alpha would pass 255 and is held there. At alpha 0 there is nothing to
                // divide by, and the sample does not matter, since overWhite() then gives white
                // whatever it is.
                if (m_Associated && a > 0) {
                    // A premultiplied sample back to its own colour.
                    v = std::min(255, (v * 255 + a / 2) / a);
                }
                out[c] = static_cast<std::uint8_t>(v);
            }
            if (colours < wanted) {
                out[colours] = static_cast<std::uint8_t>(a);
            }
        }
        convertRow(m_Info.kind, samples.data(), width, planes);
    }

    std::vector<std::uint8_t> rowSamples() const {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(m_Info.width) *
                                         static_cast<std::size_t>(samplesPerPixel(m_Info.kind)));
    }

    // Decodes the band that holds row y, the row after the last band.
    void loadBand(int y) {
        // Bands start at row 0 and follow each other without a gap, so y is the first row of a
        // strip or of a row of tiles. The branches below count on that. m_BandTop is set last,
        // after the decoding has worked.
        const std::size_t width = static_cast<std::size_t>(m_Info.width);
        if (TIFFIsTiled(m_Tiff) != 0) {
            loadTileRow(y);
        } else if (m_Separate) {
            loadSeparateStrip(y);
        } else if (m_WholeStrips) {
            std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(m_Info.height);
            TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, static_cast<std::uint32_t>(m_Info.height));
            // The last strip may be shorter: with a height of 1000 and 300 rows per strip, the one
            // at row 900 has 100.
            const std::uint32_t rows =
                std::min<std::uint32_t>(rowsPerStrip, static_cast<std::uint32_t>(m_Info.height - y));
            m_BandStride = width * m_Samples;
            m_Band.resize(rows * m_BandStride);
            clearTiffError();
            const tstrile_t strip = TIFFComputeStrip(m_Tiff, static_cast<std::uint32_t>(y), 0);
            // Fewer bytes than asked for count as a failure, since the rest of the band could
            // still hold rows of the strip before.
            if (TIFFReadEncodedStrip(m_Tiff, strip, m_Band.data(), static_cast<tmsize_t>(m_Band.size())) <
                static_cast<tmsize_t>(m_Band.size())) {
                brokenAt(y);
            }
            m_BandRows = static_cast<int>(rows);
        } else {
            // libtiff's own line length serves as the stride, as it may be more than the samples
            // need. A shorter one is refused, because deliver() would read past the end of the
            // band.
            const std::size_t line = static_cast<std::size_t>(TIFFScanlineSize64(m_Tiff));
            if (line < width * m_Samples) {
                broken("has scan lines shorter than its width");
            }
            m_BandStride = line;
            m_Band.resize(line);
            clearTiffError();
            if (TIFFReadScanline(m_Tiff, m_Band.data(), static_cast<std::uint32_t>(y), 0) < 0) {
                brokenAt(y);
            }
            m_BandRows = 1;
        }
        m_BandTop = y;
    }

    void loadSeparateStrip(int y) {
        std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(m_Info.height);
        TIFFGetFieldDefaulted(m_Tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, static_cast<std::uint32_t>(m_Info.height));
        const std::size_t width = static_cast<std::size_t>(m_Info.width);
        const std::uint32_t top = static_cast<std::uint32_t>(y);
        const std::uint32_t rows = std::min<std::uint32_t>(rowsPerStrip, static_cast<std::uint32_t>(m_Info.height) - top);
        // Each sample has strips of its own, and the last argument of TIFFComputeStrip() picks
        // among them. They are decoded one behind the other into m_Planar, planeBytes apart, and
        // interleaved once the last has arrived, so that deliver() sees one layout for both kinds
        // of file.
        const std::size_t planeBytes = rows * width;
        m_Planar.resize(planeBytes * m_Samples);
        for (std::uint16_t s = 0; s < m_Samples; ++s) {
            clearTiffError();
            const tstrile_t strip = TIFFComputeStrip(m_Tiff, top, s);
            if (TIFFReadEncodedStrip(m_Tiff, strip, m_Planar.data() + s * planeBytes, static_cast<tmsize_t>(planeBytes)) <
                static_cast<tmsize_t>(planeBytes)) {
                brokenAt(y);
            }
        }
        m_BandStride = width * m_Samples;
        m_Band.resize(rows * m_BandStride);
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* out = m_Band.data() + r * m_BandStride;
            for (std::size_t x = 0; x < width; ++x) {
                for (std::uint16_t s = 0; s < m_Samples; ++s) {
                    // With a width of 100 and 10 rows, a plane has 1000 bytes. Sample 2 of pixel 5
                    // in row 3 is then read at 2000 + 300 + 5 = 2305 and, with 4 samples, written
                    // to byte 22 of its row.
                    out[x * m_Samples + s] = m_Planar[s * planeBytes + r * width + x];
                }
            }
        }
        m_BandRows = static_cast<int>(rows);
    }

    void loadTileRow(int y) {
        std::uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(m_Tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(m_Tiff, TIFFTAG_TILELENGTH, &tileLength);
        // The sizes come from the file and are multiplied into a buffer size below. A tile width
        // of 0 would also keep the loop over the columns from moving on.
        if (tileWidth == 0 || tileLength == 0 || tileWidth > kMaxImageSide || tileLength > kMaxImageSide) {
            broken("has tiles of no usable size");
        }
        const std::size_t width = static_cast<std::size_t>(m_Info.width);
        // A tile of separate planes holds one sample per pixel. One buffer is enough, since each
        // tile is copied into the band before the next one is decoded.
        const std::size_t tileSamples = m_Separate ? 1 : m_Samples;
        m_Planar.resize(static_cast<std::size_t>(tileWidth) * tileLength * tileSamples);  // one tile
        const std::uint32_t top = static_cast<std::uint32_t>(y);
        const std::uint32_t rows = std::min<std::uint32_t>(tileLength, static_cast<std::uint32_t>(m_Info.height) - top);
        m_BandStride = width * m_Samples;
        m_Band.resize(rows * m_BandStride);  // the rows of the tile row, interleaved
        for (std::uint32_t left = 0; left < width; left += tileWidth) {
            // Tiles at the right and bottom edges reach beyond the picture, and that part is
            // dropped. With a width of 1000 and tiles of 256, the fourth tile starts at 768 and
            // gives 232 columns.
            const std::size_t columns = std::min<std::size_t>(tileWidth, width - left);
            for (std::uint16_t s = 0; s < (m_Separate ? m_Samples : 1); ++s) {
                clearTiffError();
                const ttile_t index = TIFFComputeTile(m_Tiff, left, top, 0, s);
                if (TIFFReadEncodedTile(m_Tiff, index, m_Planar.data(), static_cast<tmsize_t>(m_Planar.size())) < 0) {
                    brokenAt(y);
                }
                for (std::uint32_t r = 0; r < rows; ++r) {
                    for (std::size_t x = 0; x < columns; ++x) {
                        std::uint8_t* out = m_Band.data() + (r * width + left + x) * m_Samples;
                        // Rows within the tile lie a full tile width apart, even where fewer
                        // columns are used, while rows of the band lie a picture width apart.
                        const std::uint8_t* in = m_Planar.data() + (r * std::size_t{tileWidth} + x) * tileSamples;
                        if (m_Separate) {
                            out[s] = in[0];
                        } else {
                            std::memcpy(out, in, m_Samples);
                        }
                    }
                }
            }
        }
        m_BandRows = static_cast<int>(rows);
    }

    std::unique_ptr<ByteSource> m_Source;
    TiffInput m_Input;
    struct TiffCloser {
        void operator()(TIFF* tiff) const { TIFFClose(tiff); }
    };
    std::unique_ptr<TIFF, TiffCloser> m_Handle;
    TIFF* m_Tiff = nullptr;
    std::uint16_t m_Samples = 1;
    std::uint16_t m_Compression = COMPRESSION_NONE;
    bool m_Separate = false;
    bool m_WholeStrips = false;
    // The band decoded last: rows [m_BandTop, m_BandTop + m_BandRows),
    // m_BandStride bytes apart, every sample interleaved.
    std::vector<std::uint8_t> m_Band;
    std::vector<std::uint8_t> m_Planar;  // a tile, or a strip of every sample
    std::size_t m_BandStride = 0;
    int m_BandTop = 0;
    int m_BandRows = 0;
    bool m_WhiteIsZero = false;
    bool m_Associated = false;
    bool m_CmykAlpha = false;
};

#endif  // OVRACONV_HAVE_TIFF

// Rounds to the nearest whole number for values from 0 on: 127 gives 0 and 128 gives 1.
std::uint8_t div255(int value) { return static_cast<std::uint8_t>((value + 127) / 255); }

}  // namespace

int samplesPerPixel(SampleKind kind) {
    switch (kind) {
        case SampleKind::InkLevel:
        case SampleKind::Gray: return 1;
        case SampleKind::GrayAlpha: return 2;
        case SampleKind::Rgb: return 3;
        case SampleKind::Rgba:
        case SampleKind::Cmyk: return 4;
    }
    return 1;
}

// This is not the number of samples: RGB has three samples but four plates, because black is
// separated out, and gray with alpha has two samples but one plate.
int platesOf(SampleKind kind) {
    return kind == SampleKind::Rgb || kind == SampleKind::Rgba || kind == SampleKind::Cmyk ? 4 : 1;
}

// The brightest component sets the black, and the other inks are shares of what is left. For (200,
// 100, 50) the maximum is 200, so black is 55, cyan 0, magenta (25500 + 100) / 200 = 128 and
// yellow (38250 + 100) / 200 = 191. Equal components give black ink alone. Pure black is answered
// first, since the shares divide by the maximum.
InkLevels separate(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int m = std::max({r, g, b});
    if (m == 0) {
        return {0, 0, 0, 255};
    }
    auto share = [m](int v) { return static_cast<std::uint8_t>((255 * (m - v) + m / 2) / m); };
    return {share(r), share(g), share(b), static_cast<std::uint8_t>(255 - m)};
}

// Value 100 at alpha 128 gives 12800 + 255 * 127 = 45185, which div255() turns into 177. Alpha 0
// gives 255 for every value, and alpha 255 gives the value itself.
std::uint8_t overWhite(std::uint8_t value, std::uint8_t alpha) {
    return div255(value * alpha + 255 * (255 - alpha));
}

void convertRow(SampleKind kind, const std::uint8_t* samples, int width, std::uint8_t* const* planes) {
    const auto w = static_cast<std::size_t>(width);
    switch (kind) {
        case SampleKind::InkLevel:
            // NetpbmReader reads one-sample rows straight into the plane and passes that same
            // memory as source, and memcpy() must not be given overlapping ranges.
            if (planes[0] != samples) {
                std::memcpy(planes[0], samples, w);
            }
            return;
        case SampleKind::Gray:
            invertGrey(samples, w, planes[0]);
            return;
        case SampleKind::GrayAlpha:
            for (std::size_t x = 0; x < w; ++x) {
                planes[0][x] = static_cast<std::uint8_t>(255 - overWhite(samples[2 * x], samples[2 * x + 1]));
            }
            return;
        case SampleKind::Rgb:
        case SampleKind::Rgba: {
            // Transparency is laid on white before the inks are separated, so a fully transparent
            // pixel becomes (255, 255, 255) and gets no ink, whatever colour is stored in it.
            const std::size_t step = kind == SampleKind::Rgb ? 3 : 4;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = samples + x * step;
                InkLevels ink = step == 3
                                    ? separate(p[0], p[1], p[2])
                                    : separate(overWhite(p[0], p[3]), overWhite(p[1], p[3]), overWhite(p[2], p[3]));
                planes[0][x] = ink.c;
                planes[1][x] = ink.m;
                planes[2][x] = ink.y;
                planes[3][x] = ink.k;
            }
            return;
        }
        case SampleKind::Cmyk:
            splitCmyk(samples, w, planes[0], planes[1], planes[2], planes[3]);
            return;
    }
}

void convertRows(SampleKind kind, const std::uint8_t* samples, int width, int rows, std::uint8_t* const* planes,
                 std::size_t stride) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(samplesPerPixel(kind));
    const auto plates = static_cast<std::size_t>(platesOf(kind));
    // When the stride equals the width, the rows lie without gaps on both sides and go as one long
    // run. The same holds for gray below; other cases go row by row.
    if (kind == SampleKind::InkLevel && stride == static_cast<std::size_t>(width)) {
        if (planes[0] != samples) {
            std::memcpy(planes[0], samples, rowBytes * static_cast<std::size_t>(rows));
        }
        return;
    }
    if (kind == SampleKind::Gray && stride == static_cast<std::size_t>(width)) {
        invertGrey(samples, rowBytes * static_cast<std::size_t>(rows), planes[0]);
        return;
    }
    // Four entries are the most that platesOf() asks for. Samples advance by the packed row length
    // and planes by the stride, which may be wider.
    std::uint8_t* row[4] = {};
    for (int r = 0; r < rows; ++r) {
        for (std::size_t p = 0; p < plates; ++p) {
            row[p] = planes[p] + static_cast<std::size_t>(r) * stride;
        }
        convertRow(kind, samples + static_cast<std::size_t>(r) * rowBytes, width, row);
    }
}

void ImageReader::readRows(int count, std::uint8_t* const* planes, std::size_t stride) {
    // A request past the end is shortened without an error: with 95 of 100 rows read, asking for
    // 20 gives 5. At the end, or for a negative count, nothing is read and the planes stay as they
    // are.
    count = std::clamp(count, 0, m_Info.height - m_RowsRead);
    if (count == 0) {
        return;
    }
    readBlock(m_RowsRead, count, planes, stride);
    // Moved on after readBlock() has returned, so rows of a block that threw are not counted as
    // read, though the source may already stand behind them.
    m_RowsRead += count;
}

std::vector<GrayImage> ImageReader::read() {
    std::vector<GrayImage> planes;
    for (int i = 0; i < m_Info.plates(); ++i) {
        planes.push_back(GrayImage::growing(m_Info.width, m_Info.height));
    }
    std::vector<std::uint8_t*> rows(planes.size());
    // Rows are added as they are read: a file that promises more than it
    // holds costs no more than the rows it does hold.
    while (m_RowsRead < m_Info.height) {
        // The row pointers are asked for anew in each turn, because every row read adds one to
        // each plane.
        for (std::size_t p = 0; p < planes.size(); ++p) {
            rows[p] = planes[p].addRow();
        }
        // A stride equal to the width lets NetpbmReader put one-sample rows straight into the
        // plane, without a block in between.
        readRows(1, rows.data(), static_cast<std::size_t>(m_Info.width));
    }
    return planes;
}

std::unique_ptr<ImageReader> ImageReader::open(const std::string& name, ImageUse use, const ReadOptions& options) {
    // The format is told from the content, not from the name. `magic` and `shown` refer to memory
    // inside the source, so they are used before the source is handed to a reader. A short file
    // gives fewer than 8 bytes, which is why the sizes are tested before the bytes.
    auto source = std::make_unique<ByteSource>(name, options.poll);
    const std::vector<std::uint8_t>& magic = source->peek(8);
    const std::string& shown = source->name();
    if (magic.size() == 8 && png_sig_cmp(magic.data(), 0, 8) == 0) {
        return std::make_unique<PngReader>(std::move(source), use);
    }
    if (magic.size() >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6' || magic[1] == '7')) {
        return std::make_unique<NetpbmReader>(std::move(source), use);
    }
    // "II" and "MM" name the byte order of the file, so the 16-bit number behind them has its low
    // byte first in one and last in the other.
    const bool tiff = magic.size() >= 4 &&
                      ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                       (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)));
    // A TIFF offered as a plate is not taken here and falls through to the last message, which
    // names the formats a plate may have.
    if (tiff && use == ImageUse::Page) {
#if OVRACONV_HAVE_TIFF
        return std::make_unique<TiffReader>(std::move(source), options);
#else
        throw ImageError(describe(shown, "is a TIFF image, and this ovraconv-job was built without TIFF support "
                                         "(libtiff); give the page as PAM, PNG, PPM or PGM"));
#endif
    }
    if (magic.empty()) {
        throw ImageError(describe(shown, "is empty"));
    }
    throw ImageError(describe(shown, use == ImageUse::Plate
                                         ? "is neither a PNG nor a binary PGM (P5) image"
                                         : "is not a PAM (P7), PGM (P5), PPM (P6), PNG or TIFF image"));
}

GrayImage readPlateImage(const std::filesystem::path& path) {
    // A plate is read as ink levels, for which platesOf() gives one plane, so the first is the
    // whole result. It is moved out, which spares a copy of the pixels.
    auto reader = ImageReader::open(platform::utf8Of(path), ImageUse::Plate);
    return std::move(reader->read().front());
}

}  // namespace ovra::job
