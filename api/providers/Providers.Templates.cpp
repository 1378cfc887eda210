/*
 * Builds the HTML of an approval e-mail. The template is loaded from the module's embedded
 * resources, then the company's row is read and the placeholders are replaced with text.
 * Solicitacoes and SolicitacoesSimples only pick the resource name; Preencher loads it and
 * PreencherTemplate fills it. Each fill runs its own company query on the shared connection.
 */
#include "api/providers/Providers.Templates.h"

#include <stdexcept>

#include "api/providers/embedded_resources.h"
#include "framework/data/DataSet.Factory.h"
#include "framework/remote/Base.URL.h"
#include "framework/utils/text_utils.h"

namespace qxb {

TTemplates::TTemplates(db::Connection& AConnection, std::string AEmpresa)
    : FConnection(AConnection), FEmpresa(std::move(AEmpresa)) {}

std::string TTemplates::Solicitacoes(const std::string& ALinkResposta) {
  return Preencher(kSolicitacoes, ALinkResposta);
}

std::string TTemplates::SolicitacoesSimples(const std::string& ALinkResposta) {
  return Preencher(kSolicitacoesSimples, ALinkResposta);
}

std::string TTemplates::Preencher(const std::string& AResourceName,
                                  const std::string& ALinkResposta) {
  return PreencherTemplate(CarregarTemplate(AResourceName), ALinkResposta);
}

std::string TTemplates::FormatarObservacao(const std::string& AValue) {
  if (text::is_blank(AValue)) return "Nenhum motivo específicado";
  return text::html_escape(AValue);
}

std::string TTemplates::CarregarTemplate(const std::string& AName) {
  const auto bytes = find_embedded_resource(AName);
  // A missing resource fails here, before any database work is done.
  if (!bytes) throw std::runtime_error("Resource " + AName + " not found");
  // Copies the read-only embedded bytes into an owned string, which the replacements then rewrite.
  return std::string(*bytes);
}

std::unique_ptr<db::Query> TTemplates::GetDadosEmpresa() {
  // The unique_ptr owns the query, so the company query ends when the caller drops it.
  std::unique_ptr<db::Query> query(TDataSetFactory::GetInstance(&FConnection)->NewQuery(false));
  query->SQL().SetText(
      "select E.NOME, E.CEP, E.ENDERECO, E.NUMERO, E.BAIRRO, E.CIDADE, E.UF, E.IDENTIFICADOR "
      "from EMPRESA E where E.CODIGO = :EMPRESA");
  // The company code is bound as a parameter, not pasted into the SQL text.
  query->ParamByName("EMPRESA").SetValue(FEmpresa);
  query->Open();
  return query;
}

std::string TTemplates::PreencherTemplate(std::string ATemplate, const std::string& ALinkResposta) {
  const std::unique_ptr<db::Query> empresa = GetDadosEmpresa();
  auto column = [&](const char* name) {
    // When the company has no row, every column reads as "", so each placeholder is filled with an
    // empty text rather than failing.
    return empresa->IsEmpty() ? std::string() : empresa->FieldByName(name).AsString();
  };
  // For example, "Rua A", "10", "Centro", "Vila", "SP", "01001000" gives "Rua A, 10 - Centro, Vila
  // - SP, 01001000". With no row it gives ",  - ,  - , ".
  const std::string endereco = column("ENDERECO") + ", " + column("NUMERO") + " - " +
                               column("BAIRRO") + ", " + column("CIDADE") + " - " + column("UF") +
                               ", " + column("CEP");
  // Every ":acao" in the link is replaced. For example, "…/r?id=5&a=:acao" becomes "…&a=nao" for
  // reject and "…&a=sim" for approve.
  const std::string rejeitar = text::replace_all(ALinkResposta, ":acao", "nao");
  const std::string aprovar = text::replace_all(ALinkResposta, ":acao", "sim");
  ATemplate = text::replace_all(std::move(ATemplate), "[{linkLogo}]", TBaseURL::FluxoLogo(false));
  ATemplate = text::replace_all(std::move(ATemplate), "[{linkAprovar}]", aprovar);
  ATemplate = text::replace_all(std::move(ATemplate), "[{linkRejeitar}]", rejeitar);
  ATemplate = text::replace_all(std::move(ATemplate), "[{prefeitura}]", column("NOME"));
  ATemplate = text::replace_all(std::move(ATemplate), "[{cnpj}]", column("IDENTIFICADOR"));
  return text::replace_all(std::move(ATemplate), "[{endereco}]", endereco);
}

}  // namespace qxb
