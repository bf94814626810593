#pragma once
// Readers of the document formats that are not raster, each giving its
// pages a row at a time (a picture is never held whole): JPEG and PNG
// pictures, and the pages Ghostscript renders from a PDF (binary PGM or PAM
// frames, one after another in one file).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/ovraconv-printer/PageLines.h"

namespace ovra::printer {

// Where a reader's rows go: a page begins (its size and samples), rows
// follow, the page ends.
struct PageTarget {
    std::function<void(int width, int height, PageSamples samples)> begin;
    std::function<void(const std::uint8_t* row)> row;
    std::function<void()> end;
};

// A picture scaled down, nearest pixel, to at most `widest` pixels across
// (never up), row by row as its rows come.
class RowScaler {
public:
    RowScaler(int width, int height, int samples, int widest);
    int width() const { return m_To.first; }
    int height() const { return m_To.second; }
    // Takes source row `y` (rows come in order) and hands on every output
    // row that comes from it.
    void push(int y, const std::uint8_t* row, const std::function<void(const std::uint8_t*)>& out);

private:
    std::pair<int, int> m_From;
    std::pair<int, int> m_To;
    int m_Samples;
    int m_Next = 0;  // the next output row
    std::vector<std::uint8_t> m_Row;
};

// Each reads the whole file, one page (two or more for a PDF) into
// `target`; it throws PrintFailed with a message that names what is wrong
// with the document. `widest` is the page's width in pixels at the job's
// resolution: wider pictures are scaled down to it. `monochrome` asks for
// grey samples where the format can give them.
void readJpeg(std::FILE* file, int widest, bool monochrome, const PageTarget& target);
void readPng(std::FILE* file, int widest, const PageTarget& target);
// Binary PGM (P5) and PAM (P7: GRAYSCALE, RGB, CMYK) frames, 8 bits a
// sample, one after another; returns the pages read.
int readPnmFrames(std::FILE* file, const PageTarget& target);

}  // namespace ovra::printer
