// TWebParams: the portal's switches and settings, read from the web-parameter table by their
// fixed ids.
#ifndef QXB_API_PROVIDERS_PROVIDERS_WEB_PARAMS_H
#define QXB_API_PROVIDERS_PROVIDERS_WEB_PARAMS_H

#include <memory>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/query.h"

namespace qxb {

// The rows are read at the first getter call and kept for the object's life, so every later call
// sees the same snapshot. A missing row is never an error: each getter answers its default.
// Database errors raise. Belongs to one request service and its thread; not thread-safe.
class TWebParams {
 public:
  // Reads nothing yet. `AConnection` is not owned and must outlive the object.
  explicit TWebParams(db::Connection& AConnection);
  ~TWebParams();
  TWebParams(const TWebParams&) = delete;
  TWebParams& operator=(const TWebParams&) = delete;

  // Day of the month up to which requests for that month are accepted; 0 means no deadline.
  // Throws std::invalid_argument when the stored value is empty, null or not a whole number.
  int DiaLimiteSolicitacaoFerias();
  // Address of the server of the approval pages; empty when missing or null.
  std::string URLServidor();

  // Switches: true when the value begins with T, t, Y or y; false otherwise and when missing.
  bool EnviarEmailAprovacaoFaltaAbonada();
  bool EnviarEmailAprovacaoFerias();
  bool EnviarEmailAprovacaoLicencaPremio();
  bool EnviarEmailAprovacaoCursoExtraCurricular();
  bool PermiteSelecionarPeriodoAquisitivoFerias();
  bool PermiteInformarDadosPagamentoFerias();
  bool PermiteSelecionarPeriodoAquisitivoLicencaPremio();
  bool PermiteInformarDadosPagamentoLicencaPremio();
  bool PermiteGozoInteiroOuMetadeFerias();
  bool PermiteGozoInteiroOuMetadeLicencaPremio();
  bool EnviarEmailAprovacaoFaltaJustificada();
  bool BloquearPagamentoFeriasReferenciaEncerrada();

 private:
  // Whether the row exists, and its KEYVALUE ("" for null).
  struct Stored {
    bool found = false;
    std::string text;
  };
  Stored Find(int AId);
  bool GetBoolean(int AId);
  int GetInteger(int AId);
  std::string GetString(int AId);

  std::unique_ptr<db::Query> FParams;
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_WEB_PARAMS_H
