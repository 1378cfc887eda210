// Which failures of the engine are the server's or the link's (answered as such by whoever
// meets them in a read or a write) and which are its answer to what was asked: by the status's
// codes as the client library names them.
#include <gtest/gtest.h>
#include <ibase.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/error.h"

namespace qxb::db {
namespace {

TEST(ServerFailure, IsToldByAnyCodeOfTheStatusNeverByTheText) {
  const struct {
    const char* what;
    std::vector<long> codes;
    bool server_failure;
    bool lost_link;
  } cases[] = {
      // The server or the link failed.
      {"call cut by the bound", {isc_cancelled}, true, false},
      {"read from the link failed", {isc_network_error, isc_net_read_err}, true, true},
      {"write to the link failed", {isc_net_write_err}, true, true},
      {"link lost", {isc_lost_db_connection}, true, true},
      {"pipe lost", {isc_conn_lost}, true, true},
      {"attachment shut down", {isc_att_shutdown}, true, true},
      {"database shut down", {isc_shutdown}, true, true},
      {"database shutting down", {isc_shutinprog}, true, false},
      {"server shut down", {isc_net_server_shutdown}, true, false},
      {"attachment gone", {isc_bad_db_handle}, true, true},
      {"transaction gone with it", {isc_bad_trans_handle}, true, false},
      {"cursor closed by the server's stop", {isc_cursor_not_open}, true, false},
      {"cursor closed, as the SQL layer says it", {isc_dsql_cursor_not_open}, true, false},
      {"database unavailable", {isc_unavailable}, true, false},
      {"server's own I/O", {isc_io_error, isc_sys_request}, true, false},
      {"attach refused", {isc_connect_reject}, true, false},
      {"server not reached", {isc_network_error, isc_net_connect_err}, true, true},
      {"server's name not found", {isc_net_lookup_err}, true, false},
      {"a later code of the status", {isc_req_sync, isc_att_shutdown}, true, true},
      // The database's answer to what was asked.
      {"unique key", {isc_unique_key_violation}, false, false},
      {"duplicate value", {isc_no_dup}, false, false},
      {"foreign key", {isc_foreign_key}, false, false},
      {"check constraint", {isc_check_constraint}, false, false},
      {"not null", {isc_not_valid}, false, false},
      {"value too long", {isc_arith_except, isc_string_truncation}, false, false},
      {"conversion", {isc_convert_error}, false, false},
      {"exception of a trigger", {isc_except}, false, false},
      {"update conflict", {isc_update_conflict, isc_concurrent_transaction}, false, false},
      {"lock timeout", {isc_deadlock, isc_lock_timeout}, false, false},
      {"no such table", {isc_dsql_error, isc_dsql_relation_err}, false, false},
      {"no permission", {isc_no_priv}, false, false},
      {"the layer's own check", {}, false, false},
  };
  for (const auto& c : cases) {
    const DbError error(c.what, c.codes);
    EXPECT_EQ(is_server_failure(error), c.server_failure) << c.what;
    EXPECT_EQ(is_server_failure(static_cast<const std::exception&>(error)), c.server_failure)
        << c.what;
    bool lost = false;
    for (long code : c.codes) lost = lost || is_lost_link(code);
    EXPECT_EQ(lost, c.lost_link) << c.what;
  }
  // Only the data layer's errors are told apart: any other exception is none, whatever it says.
  EXPECT_FALSE(is_server_failure(std::runtime_error("Error reading data from the connection.")));
}

}  // namespace
}  // namespace qxb::db
