#include "link/build_identity.h"

#include <string>

#ifndef M1_VERSION_TEXT
#define M1_VERSION_TEXT "0.0"
#endif
#ifndef M1_REVISION_TEXT
#define M1_REVISION_TEXT "unknown"
#endif

namespace build {

const char* version() { return M1_VERSION_TEXT; }

const char* date() { return __DATE__; }

std::string_view identity() {
    static const std::string text = [] {
        std::string t = std::string(version()) + " " + date() + " ";
        std::string revision = M1_REVISION_TEXT;
        // The length is fixed so that readers can compare it byte for byte;
        // the revision gives way (a long version would cut into the date).
        const std::size_t room = t.size() < identity_length ? identity_length - t.size() : 0;
        revision.resize(room, '-');
        t += revision;
        t.resize(identity_length, '-');
        return t;
    }();
    return text;
}

std::string_view lan_identification() {
    static const std::string text = [] {
        std::string revision = M1_REVISION_TEXT;
        revision.resize(7, '-');
        return std::string("v0.12.1 ") + revision;
    }();
    return text;
}

} // namespace build
