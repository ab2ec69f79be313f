#pragma once

// Included by exactly one source file of each test executable that talks to the
// accessibility tree or makes widgets in its own process. The libraries it then
// loads (AT-SPI, GLib, fontconfig, WebKit) keep start-up allocations until the
// process ends, and their frames carry no frame pointers, so LeakSanitizer sees
// only "g_malloc" and cannot tell them apart from a leak. Only the test process
// itself is spared: the program under test keeps its own, narrow suppressions
// (tools/sanitizer/lsan.supp).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libatspi.so\n"
           "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk\n"
           "leak:libwebkit2gtk\n";
}
