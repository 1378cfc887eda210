// The web parameters: the reader's conversions and the route that lists the table.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/controllers/Controllers.Web.Params.h"
#include "api/providers/Providers.Web.Params.h"
#include "platform/db/connection.h"
#include "tests/api/read_support/read_support.h"

namespace qxb::testing {
namespace {

using web::Json;

// Replaces the rows of the ids the reader knows (the fixture's row 66 stays).
void set_params(const std::vector<std::pair<int, std::string>>& rows) {
  // Keeps row 66, deletes every other row, then inserts one row per pair with keyname "P" followed
  // by the id. The text "<null>" is stored as SQL null instead of a quoted string.
  std::vector<std::string> statements = {"delete from QXBWEBPARAMS where ID <> 66"};
  for (const auto& [id, value] : rows) {
    const std::string stored = value == "<null>" ? "null" : "'" + value + "'";
    statements.push_back("insert into QXBWEBPARAMS (ID, KEYNAME, KEYVALUE) values (" +
                         std::to_string(id) + ", 'P" + std::to_string(id) + "', " + stored + ")");
  }
  exec_payroll(statements);
}

class WebParams : public ::testing::Test {
 protected:
  WebParams() { ensure_payroll_database(); }
  db::Connection connection_{"QXB_Pooled"};
};

TEST_F(WebParams, SwitchesReadTrueOnlyForTAndYInEitherCase) {
  struct Case {
    std::string value;
    bool expected;
  };
  // Values whose first character is T or Y in either case read true, whatever follows it, as
  // "true" and "yes" show. " T" with a leading space reads false, as do "S", "1", "sim", the empty
  // string and null.
  const std::vector<Case> cases = {{"T", true},  {"true", true}, {"Y", true},  {"yes", true},
                                   {"y", true},  {"t", true},    {"S", false}, {"N", false},
                                   {"1", false}, {"sim", false}, {"", false},  {"<null>", false},
                                   {" T", false}};
  for (const Case& c : cases) {
    set_params({{22, c.value}});
    // A new TWebParams is built for each case, because the rows are read once per instance.
    TWebParams params(connection_);
    EXPECT_EQ(params.EnviarEmailAprovacaoFerias(), c.expected) << "'" << c.value << "'";
  }
}

TEST_F(WebParams, EachGetterReadsItsOwnId) {
  using Getter = std::function<bool(TWebParams&)>;
  const std::vector<std::pair<int, Getter>> getters = {
      {20, &TWebParams::EnviarEmailAprovacaoFaltaAbonada},
      {22, &TWebParams::EnviarEmailAprovacaoFerias},
      {23, &TWebParams::EnviarEmailAprovacaoLicencaPremio},
      {34, &TWebParams::EnviarEmailAprovacaoCursoExtraCurricular},
      {52, &TWebParams::PermiteSelecionarPeriodoAquisitivoFerias},
      {53, &TWebParams::PermiteInformarDadosPagamentoFerias},
      {54, &TWebParams::PermiteSelecionarPeriodoAquisitivoLicencaPremio},
      {55, &TWebParams::PermiteInformarDadosPagamentoLicencaPremio},
      {56, &TWebParams::PermiteGozoInteiroOuMetadeFerias},
      {57, &TWebParams::PermiteGozoInteiroOuMetadeLicencaPremio},
      {59, &TWebParams::EnviarEmailAprovacaoFaltaJustificada},
      {84, &TWebParams::BloquearPagamentoFeriasReferenciaEncerrada},
  };
  for (const auto& [id, getter] : getters) {
    // Only one id's row is set to "T" at a time. Its own getter must read true, and every other
    // getter reads false from its missing row.
    set_params({{id, "T"}});
    TWebParams params(connection_);
    for (const auto& [other_id, other] : getters) {
      EXPECT_EQ(other(params), other_id == id) << "row " << id << ", getter of " << other_id;
    }
    // With rows 13 and 21 absent, the deadline reads 0 and the server address reads empty.
    EXPECT_EQ(params.DiaLimiteSolicitacaoFerias(), 0) << id;
    EXPECT_EQ(params.URLServidor(), "") << id;
  }
}

TEST_F(WebParams, DeadlineAndServerAddressConversions) {
  set_params({{13, "20"}, {21, "https://portal.vila.test"}});
  TWebParams params(connection_);
  EXPECT_EQ(params.DiaLimiteSolicitacaoFerias(), 20);
  EXPECT_EQ(params.URLServidor(), "https://portal.vila.test");

  // The rows are a snapshot taken at the first call.
  set_params({{13, "5"}});
  EXPECT_EQ(params.DiaLimiteSolicitacaoFerias(), 20);

  // Each of these deadlines throws std::invalid_argument: the empty string, null, a non-numeric
  // word, trailing letters as in "20a", and the eleven-digit 99999999999.
  for (const std::string bad : {"", "<null>", "vinte", "20a", "99999999999"}) {
    set_params({{13, bad}, {21, "<null>"}});
    TWebParams fresh(connection_);
    EXPECT_THROW(fresh.DiaLimiteSolicitacaoFerias(), std::invalid_argument) << "'" << bad << "'";
    // A null server address reads as an empty string rather than throwing.
    EXPECT_EQ(fresh.URLServidor(), "");
  }
}

TEST_F(WebParams, RouteListsTheTableAndFiltersByFields) {
  set_params({{13, "20"}, {21, "<null>"}});
  ReadApp app({controllers::web_params::Registry});
  const Answer all = app.Get("/api/qxb/web/params");
  ASSERT_EQ(all.status, 200) << all.body;
  // Rows 13 and 21 plus the kept row 66 make three rows.
  ASSERT_EQ(all.json().size(), 3u);
  // limit=0 still answers the one filtered row, and the null stored for row 21 comes back as a
  // JSON null.
  const Answer one = app.Get("/api/qxb/web/params?fields=S.ID,eq,21&limit=0&sort=S.ID");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json(), Json::parse(R"([{"id": 21, "keyname": "P21", "keyvalue": null}])"));
}

}  // namespace
}  // namespace qxb::testing
