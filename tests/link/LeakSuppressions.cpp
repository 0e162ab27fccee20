// LeakSanitizer's defaults for the link tests. GLib allocates its first quark
// table in its library constructor and, once GStreamer has registered more
// quarks than it holds, replaces it without freeing the old one (readers may
// still hold it). The fast unwinder stops inside GLib, which has no frame
// pointers, so the allocation can only be told by GLib's own frame: blocks
// GLib allocates are passed over, everything allocated by our code still
// counts.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}
