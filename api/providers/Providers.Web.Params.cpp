/*
 * Reads the web-parameter table once into a single query and answers each getter by scanning it
 * for a fixed id. The raw KEYVALUE text is converted to a boolean, an integer or a string. Find is
 * the only database access; the typed getters differ only in how they treat missing, empty and
 * malformed text.
 */
#include "api/providers/Providers.Web.Params.h"

#include <charconv>
#include <stdexcept>

#include "framework/data/DataSet.Factory.h"

namespace qxb {

namespace {

// std::from_chars rejects a leading '+', so it is skipped first. For example, "+15" gives 15,
// while "", "+", "15 " and values beyond int all throw.
int to_integer(const std::string& text) {
  int value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc() || end != last) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  return value;
}

}  // namespace

TWebParams::TWebParams(db::Connection& AConnection)
    : FParams(TDataSetFactory::GetInstance(&AConnection)->NewQuery(false)) {}

TWebParams::~TWebParams() = default;

TWebParams::Stored TWebParams::Find(int AId) {
  // The table is opened only on the first lookup and stays open, so later lookups re-scan the same
  // rows without querying again.
  if (!FParams->Active()) FParams->Open("select ID, KEYVALUE from QXBWEBPARAMS");
  // Each lookup is a linear scan from the first row. If an id appears more than once, the first
  // row wins.
  for (FParams->First(); !FParams->Eof(); FParams->Next()) {
    if (FParams->FieldByName("ID").AsInteger() != AId) continue;
    const db::Field& value = FParams->FieldByName("KEYVALUE");
    // A null value counts as found with empty text. GetInteger then throws for null, but answers 0
    // for a missing row.
    return {true, value.IsNull() ? std::string() : value.AsString()};
  }
  return {};
}

bool TWebParams::GetBoolean(int AId) {
  const Stored stored = Find(AId);
  if (stored.text.empty()) return false;
  const char first = stored.text.front();
  // Only the first character counts: "Yes", "true" and "T" give true; "1", "N" and "" give false.
  return first == 'T' || first == 't' || first == 'Y' || first == 'y';
}

int TWebParams::GetInteger(int AId) {
  const Stored stored = Find(AId);
  // A missing row means 0, which for row 13 means no deadline. An existing row with bad text
  // throws.
  return stored.found ? to_integer(stored.text) : 0;
}

std::string TWebParams::GetString(int AId) { return Find(AId).text; }

int TWebParams::DiaLimiteSolicitacaoFerias() { return GetInteger(13); }
bool TWebParams::EnviarEmailAprovacaoFaltaAbonada() { return GetBoolean(20); }
std::string TWebParams::URLServidor() { return GetString(21); }
bool TWebParams::EnviarEmailAprovacaoFerias() { return GetBoolean(22); }
bool TWebParams::EnviarEmailAprovacaoLicencaPremio() { return GetBoolean(23); }
bool TWebParams::EnviarEmailAprovacaoCursoExtraCurricular() { return GetBoolean(34); }
bool TWebParams::PermiteSelecionarPeriodoAquisitivoFerias() { return GetBoolean(52); }
bool TWebParams::PermiteInformarDadosPagamentoFerias() { return GetBoolean(53); }
bool TWebParams::PermiteSelecionarPeriodoAquisitivoLicencaPremio() { return GetBoolean(54); }
bool TWebParams::PermiteInformarDadosPagamentoLicencaPremio() { return GetBoolean(55); }
bool TWebParams::PermiteGozoInteiroOuMetadeFerias() { return GetBoolean(56); }
bool TWebParams::PermiteGozoInteiroOuMetadeLicencaPremio() { return GetBoolean(57); }
bool TWebParams::EnviarEmailAprovacaoFaltaJustificada() { return GetBoolean(59); }
bool TWebParams::BloquearPagamentoFeriasReferenciaEncerrada() { return GetBoolean(84); }

}  // namespace qxb
