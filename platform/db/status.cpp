/*
 * Selects the Firebird client library whose master interface the layer uses, hands out status
 * wrappers for its calls, and turns a failed call's status vector into a DbError. UseClientLibrary
 * may load another library only until master() first runs. From then on g_fixed holds the pointer,
 * which is read without the lock, and the choice can be repeated but not changed. error_of walks
 * the vector once and files each text argument under the code it follows; rethrow joins that with
 * the formatted message from text_of.
 */
#include "platform/db/status.h"

#include <ibase.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/db/client_library.h"

namespace qxb::db::detail {

using namespace Firebird;

// The layer tests errors against its own constants, so they must equal the client's numbers; a
// mismatch stops the build.
static_assert(kTableUnknown == isc_dsql_relation_err && kColumnUnknown == isc_dsql_field_err &&
              kSequenceUnknown == isc_gennotdef && kNoPermission == isc_no_priv);

namespace {

std::mutex g_client_mutex;
std::string g_client_path;
IMaster* g_master = nullptr;             // the chosen client's, under g_client_mutex
std::atomic<IMaster*> g_fixed{nullptr};  // set at the first use; no other client after it

}  // namespace

IMaster* master() {
  // Once fixed, the pointer never changes, so later calls skip the lock.
  if (IMaster* m = g_fixed.load(std::memory_order_acquire)) return m;
  std::lock_guard lock(g_client_mutex);
  // With no library chosen, the master interface of the client linked into the process is used.
  if (!g_master) g_master = fb_get_master_interface();
  // Publishes the choice; from here UseClientLibrary accepts only the same path again.
  g_fixed.store(g_master, std::memory_order_release);
  return g_master;
}

ThrowStatusWrapper& call_status() {
  thread_local Status status;
  return status.w;
}

bool is_lock_wait(long code) {
  return code == isc_deadlock || code == isc_lock_conflict || code == isc_lock_timeout;
}

long first_code(const ISC_STATUS* v) {
  return v != nullptr && v[0] == isc_arg_gds ? static_cast<long>(v[1]) : 0;
}

// The number of the concurrent transaction is the argument of isc_concurrent_transaction, which
// the client hands over as text.
DbError error_of(const std::string& message, const ISC_STATUS* v, int charset) {
  std::vector<long> codes;
  std::vector<DbError::Argument> arguments;
  int64_t concurrent = 0;
  // A clause is a tag and one value, except isc_arg_cstring, which is a tag, a length and a
  // pointer, so the step is 3 slots instead of 2.
  for (; v != nullptr && v[0] != isc_arg_end; v += v[0] == isc_arg_cstring ? 3 : 2) {
    if (v[0] == isc_arg_gds) codes.push_back(static_cast<long>(v[1]));
    // Arguments before the first code have no code to belong to and are dropped.
    if (codes.empty()) continue;
    if (v[0] == isc_arg_string && v[1] != 0)
      arguments.push_back(
          {codes.size() - 1, to_utf8(reinterpret_cast<const char*>(v[1]), charset)});
    if (v[0] == isc_arg_cstring && v[2] != 0)
      arguments.push_back(
          {codes.size() - 1,
           to_utf8(std::string_view(reinterpret_cast<const char*>(v[2]), static_cast<size_t>(v[1])),
                   charset)});
    // Only clauses after isc_concurrent_transaction carry the transaction number, given either as
    // a number (read unsigned, so it stays positive) or as text.
    if (codes.back() != isc_concurrent_transaction) continue;
    if (v[0] == isc_arg_number) concurrent = static_cast<int64_t>(static_cast<ISC_ULONG>(v[1]));
    if (v[0] == isc_arg_string && v[1] != 0)
      concurrent = std::strtoll(reinterpret_cast<const char*>(v[1]), nullptr, 10);
  }
  return DbError(message, std::move(codes), concurrent, std::move(arguments));
}

std::string text_of(const FbException& e, int charset) {
  char buf[2048];
  util()->formatStatus(buf, sizeof buf, e.getStatus());
  return to_utf8(buf, charset);
}

void rethrow(const FbException& e, int charset) {
  throw error_of(text_of(e, charset), e.getStatus()->getErrors(), charset);
}

}  // namespace qxb::db::detail

namespace qxb::db {

void UseClientLibrary(const std::string& path) {
  std::lock_guard lock(detail::g_client_mutex);
  if (detail::g_fixed.load(std::memory_order_acquire)) {
    // Naming the library already in use again is accepted.
    if (path == detail::g_client_path) return;
    throw DbError("The Firebird client library cannot change once a connection was made: " + path);
  }
  // An empty path returns to the default client at the next master().
  if (path.empty()) {
    detail::g_master = nullptr;
    detail::g_client_path.clear();
    return;
  }
  // A library chosen before and now replaced stays loaded: nothing of it was used.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw DbError("Cannot load the Firebird client library " + path + ": " + ::dlerror());
  using MasterFn = Firebird::IMaster* (*)();
  auto get_master = reinterpret_cast<MasterFn>(::dlsym(handle, "fb_get_master_interface"));
  // The file loaded but has no master entry point, so it is closed again.
  if (!get_master) {
    ::dlclose(handle);
    throw DbError(path + " is not a Firebird client library");
  }
  detail::g_master = get_master();
  detail::g_client_path = path;
}

std::string ClientLibrary() {
  std::lock_guard lock(detail::g_client_mutex);
  return detail::g_client_path;
}

}  // namespace qxb::db
