/* How the parent library's functions and classes are marked for export.
 *
 * The shared library exports only what carries this mark; everything else in
 * it is hidden. A program that links the static library on Windows defines
 * OVRACONV_STATIC (the CMake package and the static target do it). */
#ifndef OVRACONV_EXPORT_H
#define OVRACONV_EXPORT_H

#if defined(_WIN32)
#if defined(OVRACONV_BUILDING_SHARED)
#define OVRACONV_API __declspec(dllexport)
#elif defined(OVRACONV_STATIC)
#define OVRACONV_API
#else
#define OVRACONV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define OVRACONV_API __attribute__((visibility("default")))
#else
#define OVRACONV_API
#endif

#endif
