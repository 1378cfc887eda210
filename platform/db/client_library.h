// Which Firebird client library the process talks to. By default the one the module was linked
// with; UseClientLibrary switches the whole process to another one (for example a client shipped
// beside the module). The choice is fixed by the first use of the client (the first attachment).
#ifndef QXB_PLATFORM_DB_CLIENT_LIBRARY_H
#define QXB_PLATFORM_DB_CLIENT_LIBRARY_H

#include <string>

namespace qxb::db {

// Loads `path` and takes its master interface for every later attachment; "" goes back to the
// linked library. Throws DbError naming the library when it cannot be loaded or is not a Firebird
// client (the choice before stays), or when the client was already used with another library (the
// process cannot mix two clients). Thread-safe.
void UseClientLibrary(const std::string& path);

// The library in use: `path` given to UseClientLibrary, or "" for the linked one.
std::string ClientLibrary();

}  // namespace qxb::db

#endif
