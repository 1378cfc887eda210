// TServiceTrabalhador: a person's contracts, companies, curriculum and validation summary by
// CPF; one contract's worker record, dependants, bank accounts, photo and time-clock permission;
// and, for the request services, the worker's name, the responsible manager of the worker's
// subdivision and the political-agent test.
#ifndef QXB_API_SERVICES_SERVICES_TRABALHADOR_H
#define QXB_API_SERVICES_SERVICES_TRABALHADOR_H

#include <string>

#include "framework/data/services/Services.Base.h"
#include "platform/web/http.h"

namespace qxb {

// Every argument is text and reaches SQL only as a parameter. "First row" is whatever row the
// database returns first. No row is never an error: lists answer [], texts '', tests false.
// Database errors raise. Queries handed out stay owned by the service; JSON values are the
// caller's. One request thread, like every service.
class TServiceTrabalhador : public TServiceBase {
 public:
  TServiceTrabalhador();

  // One row per company that employs the person: EMPRESA, NOME_EMPRESA.
  db::Query& GetEmpresasByCPF(const std::string& ACPF);
  // The person's contracts, narrowed by the query key "fields" of `AParams` (no paging, no sort).
  db::Query& GetContratosByCPF(const std::string& ACPF, TQueryParams& AParams);
  // The contract's worker record (65 fields).
  db::Query& GetTrabalhador(const std::string& AEmpresa, const std::string& ARegistro);

  web::Json GetDependentes(const std::string& AEmpresa, const std::string& ARegistro);
  web::Json GetContasBancarias(const std::string& AEmpresa, const std::string& ARegistro);
  web::Json GetEnsinosSuperiores(const std::string& ACPF);
  web::Json GetCursosExtracurriculares(const std::string& ACPF);
  web::Json GetIdiomas(const std::string& ACPF);
  web::Json GetServicosAnteriores(const std::string& ACPF);

  // The person's picture (by the contract's CPF), else the contract's own; the stored bytes,
  // empty when neither exists or the column is null.
  std::string GetFoto(const std::string& AEmpresa, const std::string& ARegistro);
  // The stored web time-clock flag unchanged; '' when no row or null.
  std::string VerificarPermitePonto(const std::string& AEmpresa, const std::string& ARegistro);

  // The worker's name in upper case, accented letters included; '' when no row.
  std::string GetNome(const std::string& AEmpresa, const std::string& ARegistro);
  // The e-mail, registration and company of the responsible manager of the worker's
  // subdivision; '' when the worker has no subdivision, the subdivision names none, or the one
  // named is not a worker of the company. Each call queries anew.
  std::string GetEmailResponsavel(const std::string& AEmpresa, const std::string& ARegistro);
  std::string GetRegistroResponsavel(const std::string& AEmpresa, const std::string& ARegistro);
  std::string GetEmpresaResponsavel(const std::string& AEmpresa, const std::string& ARegistro);
  // True when the contract's CATSEFIP is exactly "19".
  bool IsAgentePolitico(const std::string& AEmpresa, const std::string& ARegistro);
  // The first contract of the CPF is retired (company of type 3 with the flag set, or a
  // retirement record with a cause).
  bool IsAposentado(const std::string& ACPF);
  // The first contract of the CPF is a pensioner's.
  bool IsPensionista(const std::string& ACPF);
  // {"isValid", "licencaPremio", "permiteMarcarPonto", "isPensionista", "isAposentado"}.
  web::Json Validar(const std::string& ACPF);

 protected:
  db::Query& qryEmpresas;
  db::Query& qryContratos;
  db::Query& qryTrabalhador;

 private:
  std::string GetDadoResponsavel(const std::string& AEmpresa, const std::string& ARegistro,
                                 const std::string& AFieldName);
  bool ExisteCPF(const std::string& ACPF);
  bool PossuiLicencaPremio(const std::string& ACPF);
  bool PermiteMarcarPonto(const std::string& ACPF);
  // The first column of the first row of `sql` (parameters by name from `params`) as text; ''
  // when there is no row, and then `*found` (when given) is false.
  std::string FirstText(const std::string& sql, const TQueryParams& params, bool* found = nullptr);
};

// `text` (UTF-8) in upper case: ASCII and the Latin letters with accents ("ã" -> "Ã", "ÿ" ->
// "Ÿ"); other characters unchanged. Pure.
std::string upper_case_accented(const std::string& text);

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_TRABALHADOR_H
