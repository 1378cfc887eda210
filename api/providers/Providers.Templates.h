// TTemplates: the HTML body of an approval e-mail, from one of the two templates built into the
// module, with the approve and reject links, the logo and the company's name, registration
// number and address filled in.
#ifndef QXB_API_PROVIDERS_PROVIDERS_TEMPLATES_H
#define QXB_API_PROVIDERS_PROVIDERS_TEMPLATES_H

#include <memory>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/query.h"

namespace qxb {

// Made per mail; belongs to the thread of its connection.
class TTemplates {
 public:
  // The resource names of the full template (dates, payment month, days sold, observation) and
  // of the simple one (a message and a reason).
  static constexpr const char* kSolicitacoes = "template_solicitacoes";
  static constexpr const char* kSolicitacoesSimples = "template_solicitacoes_simples";

  // `AConnection` is not owned and must outlive the object; `AEmpresa` is the company code.
  TTemplates(db::Connection& AConnection, std::string AEmpresa);

  // The full or the simple template with the common placeholders filled: "[{linkLogo}]",
  // "[{linkAprovar}]" and "[{linkRejeitar}]" (`ALinkResposta` with ":acao" := "sim" / "nao"),
  // "[{prefeitura}]", "[{cnpj}]", "[{endereco}]" (empty parts for a company without a row).
  // Throws for a missing resource ("Resource <name> not found"), a settings file that cannot be
  // read, and database errors.
  std::string Solicitacoes(const std::string& ALinkResposta);
  std::string SolicitacoesSimples(const std::string& ALinkResposta);
  // The same for the resource `AResourceName`.
  std::string Preencher(const std::string& AResourceName, const std::string& ALinkResposta);

  // "Nenhum motivo específicado" for a blank text; otherwise the text with its HTML special
  // characters escaped, since it is the employee's own words inside the manager's mail.
  static std::string FormatarObservacao(const std::string& AValue);

 private:
  static std::string CarregarTemplate(const std::string& AName);
  std::string PreencherTemplate(std::string ATemplate, const std::string& ALinkResposta);
  std::unique_ptr<db::Query> GetDadosEmpresa();

  db::Connection& FConnection;
  std::string FEmpresa;
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_TEMPLATES_H
