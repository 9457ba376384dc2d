/*
 * Joins text only; the suffix brings the separator, so a trailing backslash would double.
 */
#include "HostsPath.h"

std::u16string hostsPathFromSystemFolder(const std::u16string& systemFolder) {
    return systemFolder + u"\\drivers\\etc\\hosts";
}
