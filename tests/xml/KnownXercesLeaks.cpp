// Leak reports the sanitizer must not raise for these test programs: two
// leaks inside Xerces-C 3.2.4 itself that no caller can avoid.
//
// - Debian's fix of the use-after-free in external DTD scanning
//   (CVE-2018-1311) leaves the scanner's pseudo-entity for the external subset
//   allocated: about 128 bytes for every file with an external DTD, even one
//   read as empty.
// - When the path names a folder, opening succeeds, the first read fails, and
//   the scanner does not free the reader it made.
//
// The sanitizers ask the program for these texts at start and at exit;
// without a sanitizer nothing calls them. Matching a leak to a Xerces function
// needs the full allocation stack: the library is built without frame
// pointers, so the fast unwinder stops at its first frame.
extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:xercesc_3_2::IGXMLScanner::scanDocTypeDecl\n"
           "leak:xercesc_3_2::XMLReader::XMLReader\n";
}
