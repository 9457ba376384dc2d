#include "DnsCache.h"

#include <windows.h>

#include <utility>

namespace velmora::files {

namespace {

std::function<bool()>& flusher() {
    static std::function<bool()> value;
    return value;
}

// Exported by dnsapi.dll but left out of its import library. Loaded from the system folder
// only: this runs with the administrator's rights. Loaded once and kept, as loading it costs
// more than the flush.
bool flushThroughDnsApi() {
    using Flush = BOOL(WINAPI*)();
    static const Flush flush = [] {
        HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dnsapi ? reinterpret_cast<Flush>(reinterpret_cast<void*>(
                            GetProcAddress(dnsapi, "DnsFlushResolverCache")))
                      : nullptr;
    }();
    return flush && flush() != FALSE;
}

} // namespace

bool flushDnsCache() {
    return flusher() ? flusher()() : flushThroughDnsApi();
}

void setDnsCacheFlusher(std::function<bool()> value) {
    flusher() = std::move(value);
}

} // namespace velmora::files
